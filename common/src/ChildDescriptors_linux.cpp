/*
 * Tries up to three ways of dropping descriptors, from a single system call to a loop over
 * numbers, and stops at the first that succeeds. The listing is read with getdents64 into a stack
 * buffer, because opendir may allocate memory, which a child forked from a threaded program must
 * not do. Marked descriptors stay open until exec closes them.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "ChildDescriptors.hpp"

// Older C library headers do not name it; the number is the same on every
// Linux architecture.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace zelvor {
namespace common {

namespace {

// Follows the record layout that getdents64 writes: d_name runs on to its NUL, and d_reclen is the
// distance to the next record.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

bool parseDescriptor(const char* name, int& fd) {
    if (*name == '\0') {
        return false;
    }
    long value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        // Besides refusing "." and "..", this prevents overflow: a value of at most 100000000
        // grows to at most 1000000009, which fits an int.
        if (*p < '0' || *p > '9' || value > 100000000L) {
            return false;
        }
        value = value * 10 + (*p - '0');
    }
    fd = static_cast<int>(value);
    return true;
}

}  // namespace

bool mark_inherited_descriptors_cloexec() noexcept {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    alignas(8) char buffer[4096];
    bool ok = true;
    while (true) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        for (long offset = 0; offset < n;) {
            const LinuxDirent64* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            int fd = -1;
            if (parseDescriptor(entry->d_name, fd) && fd > 2 && fd != dir) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            offset += entry->d_reclen;
        }
    }
    ::close(dir);
    return ok;
}

void close_inherited_descriptors() noexcept {
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
        return;
    }
    if (mark_inherited_descriptors_cloexec()) {
        return;
    }
    // Neither close_range nor /proc: close every possible descriptor.
    close_descriptors_up_to_limit();
}

}  // namespace common
}  // namespace zelvor
