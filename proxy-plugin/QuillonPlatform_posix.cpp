#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "QuillonPlatform.hpp"

namespace zelvor {
namespace quillon {
namespace platform {

void ignoreBrokenPipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

void setBinaryMode(std::FILE*) {
    // POSIX streams never translate line ends.
}

std::FILE* openExclusive(const std::string& path, bool& heldElsewhere) {
    heldElsewhere = false;
    while (true) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            heldElsewhere = errno == EWOULDBLOCK;
            ::close(fd);
            return nullptr;
        }
        // The holder before us may have deleted the file between our open and
        // our lock: then the lock is on a file nobody can find, so open anew.
        struct stat held, named;
        if (::fstat(fd, &held) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (::stat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino) {
            ::close(fd);
            continue;
        }
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd, "w+");
        if (file == nullptr) {
            ::close(fd);
        }
        return file;
    }
}

std::FILE* openOwnerOnly(const std::string& path, bool empty) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (empty ? O_TRUNC : 0), 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

void removeExclusive(std::FILE* file, const std::string& path) {
    ::unlink(path.c_str());
    std::fclose(file);
}

int receiveBufferSize() {
    // A fixed 8 KiB buffer turns off the kernel's tuning of the receive window;
    // on loopback, whose segments are larger than that, a large reply then
    // crawls at a few dozen KiB/s.
    return 0;
}

std::size_t readBlock(char* buffer, std::size_t size, std::FILE* input) {
    return std::fread(buffer, 1, size, input);
}

}  // namespace platform
}  // namespace quillon
}  // namespace zelvor
