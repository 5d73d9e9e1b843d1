#include "ShareModes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zwin/files.h"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

// Byte kBase + right: an open holds that right; kBase + kDenies + right: an
// open denies it to others; kGate: held alone while an open checks and marks.
const off_t kBase = off_t(1) << 62;
const off_t kDenies = 3;
const off_t kGate = kBase + 6;

enum Right { kRead = 0, kWrite = 1, kDelete = 2 };

const struct {
    Right right;
    DWORD access;
    DWORD share;
} kRights[] = {
    {kRead, GENERIC_READ, FILE_SHARE_READ},
    {kWrite, GENERIC_WRITE, FILE_SHARE_WRITE},
    {kDelete, 0, FILE_SHARE_DELETE},  // no open here asks for deletion
};

struct flock byteAt(off_t at, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    return lock;
}

// Another descriptor holds a mark on that byte.
bool marked(int fd, off_t at) {
    struct flock probe = byteAt(at, F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool lock(int fd, off_t at, short type, bool wait) {
    struct flock lock = byteAt(at, type);
    int result;
    do {
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

int take_share_marks(int fd, DWORD access, DWORD share, DWORD& error) {
    struct stat info;
    if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0 || ::fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return -1;
    }
    // A descriptor of its own, so the marks are this handle's alone.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int marks = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // Without write access there is no gate to hold: checking and marking
    // are then not one step.
    const bool gated = marks >= 0 && lock(marks, kGate, F_WRLCK, /*wait=*/true);
    if (marks < 0) {
        marks = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (marks < 0) {
            return -1;
        }
    }
    bool clash = false;
    for (const auto& r : kRights) {
        if (((access & r.access) && marked(marks, kBase + kDenies + r.right)) ||
            (!(share & r.share) && marked(marks, kBase + r.right))) {
            clash = true;
        }
    }
    if (!clash) {
        for (const auto& r : kRights) {
            if (access & r.access) {
                lock(marks, kBase + r.right, F_RDLCK, /*wait=*/false);
            }
            if (!(share & r.share)) {
                lock(marks, kBase + kDenies + r.right, F_RDLCK, /*wait=*/false);
            }
        }
    }
    if (gated) {
        struct flock open = byteAt(kGate, F_UNLCK);
        ::fcntl(marks, F_OFD_SETLK, &open);
    }
    if (clash) {
        ::close(marks);
        error = ERROR_SHARING_VIOLATION;
        return -1;
    }
    return marks;
}

bool delete_denied(const char* hostPath) {
    struct stat info;
    if (::lstat(hostPath, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const int fd = ::open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    const bool denied = marked(fd, kBase + kDenies + kDelete);
    ::close(fd);
    return denied;
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
