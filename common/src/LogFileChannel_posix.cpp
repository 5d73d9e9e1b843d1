/*
 * Opens the log file on POSIX systems, then judges the open descriptor rather than the path, so
 * the file checked is the file written.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "LogFileChannel.hpp"

namespace zelvor {
namespace common {

std::FILE* open_log_file(const std::string& path) {
    int fd;
    do {
        // Without blocking: a FIFO in the log's place is refused, not waited on.
        fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK served the open alone; writes to the regular file go without it.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only on success, so a failure closes it here.
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

}  // namespace common
}  // namespace zelvor
