/*
 * Implements the lock on one descriptor, opened by the constructor and held for the object's life,
 * with the locking itself left to set_file_lock(). _locked follows this object's own calls and
 * changes only once they succeed, so a throw leaves it as it was.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Exception.hpp"
#include "FileLock.hpp"
#include "FileLockCall.hpp"
#include "PosixFileDescriptor.hpp"

namespace zelvor {
namespace pln {

FileLock::FileLock(const boost::filesystem::path& lockFile)
    : _path(lockFile), _descriptor(-1), _locked(false) {
    _descriptor =
        common::open_descriptor(lockFile.string(), O_RDWR | O_CLOEXEC | O_NOCTTY).release();
    // Throwing here means the destructor never runs, so close() is not reached with -1.
    if (_descriptor < 0) {
        throw common::ErrNoException(errno, "Failed to open lock file: " + lockFile.string());
    }
}

FileLock::~FileLock() {
    // Closing the only descriptor of the open file gives the lock up.
    ::close(_descriptor);
}

void FileLock::lock() {
    if (set_file_lock(_descriptor, F_WRLCK, true) != 0) {
        throw common::ErrNoException(errno, "Failed to lock: " + _path.string());
    }
    _locked = true;
}

bool FileLock::tryLock() {
    if (set_file_lock(_descriptor, F_WRLCK, false) == 0) {
        _locked = true;
        return true;
    }
    // Another holder is an ordinary answer; any other error throws.
    if (errno == EAGAIN || errno == EACCES) {
        return false;
    }
    throw common::ErrNoException(errno, "Failed to lock: " + _path.string());
}

void FileLock::unlock() {
    // Without a lock held the system call is skipped, so a repeated unlock() does nothing.
    if (_locked && set_file_lock(_descriptor, F_UNLCK, false) != 0) {
        throw common::ErrNoException(errno, "Failed to unlock: " + _path.string());
    }
    _locked = false;
}

}  // namespace pln
}  // namespace zelvor
