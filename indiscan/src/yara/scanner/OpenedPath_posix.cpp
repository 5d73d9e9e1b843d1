/*
 * Opens named paths without being caught by devices or FIFOs, and reads descriptors to their end.
 * The type is checked by stat before the open and again by fstat on what was opened, and the two
 * must agree. Open failures come back in the result, while read failures are thrown.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Exception.hpp"
#include "OpenedPath.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

std::string errorText(int errorNumber) {
    return std::strerror(errorNumber);
}

std::string readToEnd(int descriptor) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw common::Exception(errorText(errno));
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

// The process's descriptor limit, the system's descriptor limit and lack of memory, in that order.
bool isOwnLimit(int errorNumber) {
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOMEM;
}

namespace {

OpenedPath failed(OpenedPath& opened, int errorNumber) {
    opened.error = errorText(errorNumber);
    opened.errorNumber = errorNumber;
    return opened;
}

}  // namespace

OpenedPath openNamedPath(const std::string& path, bool allowDirectory) {
    OpenedPath opened;
    // Looked at before the open too: opening a device can have effects of its own.
    struct stat before;
    if (::stat(path.c_str(), &before) != 0) {
        return failed(opened, errno);
    }
    const bool wanted = S_ISREG(before.st_mode) || (allowDirectory && S_ISDIR(before.st_mode));
    if (!wanted) {
        // No system call failed, so `errorNumber` stays 0 and isOwnLimit says no.
        opened.error = allowDirectory ? "not a regular file or directory" : "not a regular file";
        return opened;
    }
    int descriptor;
    do {
        // O_NONBLOCK keeps the open from hanging if a FIFO took the path's place after the stat;
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return failed(opened, errno);
    }
    if (::fstat(descriptor, &opened.status) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return failed(opened, error);
    }
    // Another file may have been put at the path between stat and open; device, inode and type
    // must all still match.
    if (opened.status.st_dev != before.st_dev || opened.status.st_ino != before.st_ino ||
        (opened.status.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
        opened.error = "replaced while it was opened";
        ::close(descriptor);
        return opened;
    }
    opened.descriptor = descriptor;
    return opened;
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
