#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "FileLockCall.hpp"

namespace zelvor {
namespace pln {

// macOS has no open-file-description record locks; its flock locks belong to
// the open file description too.
int set_file_lock(int descriptor, short type, bool wait) {
    const int operation = (type == F_UNLCK ? LOCK_UN : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int result;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) {
        errno = EAGAIN;
    }
    return result;
}

}  // namespace pln
}  // namespace zelvor
