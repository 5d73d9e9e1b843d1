#include <windows.h>

#include "FileLock.hpp"
#include "PlatformPath.hpp"
#include "WindowsErrorException.hpp"

namespace zelvor {
namespace pln {

// The platform's byte-range lock over every byte a file can have, taken
// through a handle of this object's own: it excludes other handles of the
// file, in this process as in others, and goes with the handle. The handle
// is kept in the descriptor member; handle values carry 32 bits only.

namespace {

HANDLE handleOf(int descriptor) {
    return LongToHandle(descriptor);
}

// Every lock covers offset 0 and the largest length.
BOOL wholeFile(HANDLE handle, bool lock, DWORD flags) {
    OVERLAPPED from{};
    return lock ? LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &from)
                : UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &from);
}

}  // namespace

FileLock::FileLock(const boost::filesystem::path& lockFile)
    : _path(lockFile), _descriptor(-1), _locked(false) {
    // Shared with every other user of the lock file; not inherited by jobs.
    const HANDLE handle =
        CreateFileW(platform::wide_path(lockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw common::WindowsErrorException("Failed to open lock file: " + lockFile.string(),
                                            error);
    }
    _descriptor = HandleToLong(handle);
}

FileLock::~FileLock() {
    // The system frees the locks of a closed handle only when it gets to it,
    // so the lock is given back first.
    if (_locked) {
        wholeFile(handleOf(_descriptor), false, 0);
    }
    CloseHandle(handleOf(_descriptor));
}

void FileLock::lock() {
    if (!wholeFile(handleOf(_descriptor), true, LOCKFILE_EXCLUSIVE_LOCK)) {
        const DWORD error = GetLastError();
        throw common::WindowsErrorException("Failed to lock: " + _path.string(), error);
    }
    _locked = true;
}

bool FileLock::tryLock() {
    if (wholeFile(handleOf(_descriptor), true,
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
        _locked = true;
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
        return false;
    }
    throw common::WindowsErrorException("Failed to lock: " + _path.string(), error);
}

void FileLock::unlock() {
    if (_locked && !wholeFile(handleOf(_descriptor), false, 0)) {
        const DWORD error = GetLastError();
        throw common::WindowsErrorException("Failed to unlock: " + _path.string(), error);
    }
    _locked = false;
}

}  // namespace pln
}  // namespace zelvor
