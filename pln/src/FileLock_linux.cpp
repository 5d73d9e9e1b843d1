#include <fcntl.h>

#include <cerrno>

#include "FileLockCall.hpp"

namespace zelvor {
namespace pln {

// Open-file-description record locks (Linux): conflict with classic POSIX
// record locks on the same file, but are owned by the open file.
int set_file_lock(int descriptor, short type, bool wait) {
    struct flock request = {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;  // the whole file, however long
    int result;
    do {
        result = ::fcntl(descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &request);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace pln
}  // namespace zelvor
