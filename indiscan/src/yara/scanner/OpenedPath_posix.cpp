#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OpenedPath.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

std::string errorText(int errorNumber) {
    return std::strerror(errorNumber);
}

OpenedPath openNamedPath(const std::string& path, bool allowDirectory) {
    OpenedPath opened;
    // Looked at before the open too: opening a device can have effects of its own.
    struct stat before;
    if (::stat(path.c_str(), &before) != 0) {
        opened.error = errorText(errno);
        return opened;
    }
    const bool wanted = S_ISREG(before.st_mode) || (allowDirectory && S_ISDIR(before.st_mode));
    if (!wanted) {
        opened.error = allowDirectory ? "not a regular file or directory" : "not a regular file";
        return opened;
    }
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        opened.error = errorText(errno);
        return opened;
    }
    if (::fstat(descriptor, &opened.status) != 0) {
        opened.error = errorText(errno);
        ::close(descriptor);
        return opened;
    }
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
