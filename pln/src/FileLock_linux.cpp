#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Exception.hpp"
#include "FileLock.hpp"
#include "PosixFileDescriptor.hpp"

namespace zelvor {
namespace pln {

namespace {

// Open-file-description record locks (Linux): conflict with classic POSIX
// record locks on the same file, but are owned by the open file.
int setLock(int descriptor, short type, bool wait) {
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

}  // namespace

FileLock::FileLock(const boost::filesystem::path& lockFile)
    : _path(lockFile), _descriptor(-1), _locked(false) {
    _descriptor =
        common::open_descriptor(lockFile.string(), O_RDWR | O_CLOEXEC | O_NOCTTY).release();
    if (_descriptor < 0) {
        throw common::ErrNoException(errno, "Failed to open lock file: " + lockFile.string());
    }
}

FileLock::~FileLock() {
    // Closing the only descriptor of the open file gives the lock up.
    ::close(_descriptor);
}

void FileLock::lock() {
    if (setLock(_descriptor, F_WRLCK, true) != 0) {
        throw common::ErrNoException(errno, "Failed to lock: " + _path.string());
    }
    _locked = true;
}

bool FileLock::tryLock() {
    if (setLock(_descriptor, F_WRLCK, false) == 0) {
        _locked = true;
        return true;
    }
    if (errno == EAGAIN || errno == EACCES) {
        return false;
    }
    throw common::ErrNoException(errno, "Failed to lock: " + _path.string());
}

void FileLock::unlock() {
    if (_locked && setLock(_descriptor, F_UNLCK, false) != 0) {
        throw common::ErrNoException(errno, "Failed to unlock: " + _path.string());
    }
    _locked = false;
}

}  // namespace pln
}  // namespace zelvor
