// Files of the simulated host: opened, written, locked, moved and examined in
// the sandbox tree.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sddl.h>

#include <cwchar>

#include "ShareModes.hpp"
#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// Takes the errno value of the call that has just failed; another system call in between could
// overwrite it. Values without a case of their own end as ERROR_INVALID_PARAMETER. Callers for
// which an errno means something more specific pick their code before coming here, as
// CreateDirectoryW does for ENOENT.
DWORD errorOf(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// The mode a new file or directory gets: owner only when its descriptor is
// protected from inheritance and grants access to no one but the owner and
// the system; what the parent would pass on otherwise.
mode_t modeOf(const LPSECURITY_ATTRIBUTES attributes, bool directory) {
    // These are upper limits: open and mkdir still take the process's umask away from them.
    const mode_t open = directory ? 0755 : 0644;
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
        return open;
    }
    // The descriptor is read as NUL-terminated wide text, the form
    // ConvertStringSecurityDescriptorToSecurityDescriptorW hands out. A binary descriptor would be
    // misread here.
    const std::string sddl = narrow(static_cast<const WCHAR*>(attributes->lpSecurityDescriptor));
    // The text has to begin with the protected access list; one that names an owner or a group
    // first gets the open mode.
    if (sddl.compare(0, 3, "D:P") != 0) {
        return open;
    }
    // Each entry ends with its account: "(A;flags;rights;;;SID)".
    for (size_t end = sddl.find(')'); end != std::string::npos; end = sddl.find(')', end + 1)) {
        // In "D:P(A;;FA;;;SY)" the last semicolon before the bracket leaves "SY". Accounts are
        // compared as text, so a single "WD", or a SID written out in full, gives the open mode. A
        // protected list without entries ends up owner only.
        const size_t start = sddl.rfind(';', end);
        const std::string account = sddl.substr(start + 1, end - start - 1);
        if (account != "OW" && account != "SY") {
            return open;
        }
    }
    return directory ? 0700 : 0600;
}

std::string hostPathOf(LPCWSTR name) {
    return host().files.hostPath(narrow(name));
}

// Null when the handle is not an open file. The shared pointer keeps the object alive until the
// calling function is done with it.
std::shared_ptr<FileObject> fileOf(HANDLE handle) {
    return host().resources.object<FileObject>(value_of(handle), HandleKind::File);
}

// Ranges are compared as pairs, so two are the same only when both offset and length agree.
typedef std::pair<ULONGLONG, ULONGLONG> LockRange;  // offset, length

// The file and the byte range a lock call names; an error for a malformed
// call.
DWORD lockTarget(HANDLE handle, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                 LPOVERLAPPED overlapped, std::shared_ptr<FileObject>& file, LockRange& range) {
    // NO_ERROR is zero, so callers can test the result directly in an if. File and range are both
    // filled in only when it is returned.
    file = fileOf(handle);
    if (!file) {
        return ERROR_INVALID_HANDLE;
    }
    if (reserved != 0 || overlapped == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Each high half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined. High 1 and low 16 give 4294967312.
    range = LockRange((static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset,
                      (static_cast<ULONGLONG>(lengthHigh) << 32) | lengthLow);
    return NO_ERROR;
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)dwFlagsAndAttributes;
    (void)hTemplateFile;
    const std::string name = narrow(lpFileName);
    const Entered call = host().enter("CreateFileW", {name});
    // A failure set up for this call ends it here, before the file system is touched, so it leaves
    // no new or shortened file behind.
    if (call.stops()) {
        return call.fail(INVALID_HANDLE_VALUE);
    }
    // Only the two generic rights are supported; a request with another access bit fails instead
    // of quietly getting less than it asked for.
    const DWORD access = dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE);
    if (access != dwDesiredAccess) {
        return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    // No access at all: a handle to ask about the file, which opens nothing.
    if (access == 0 && dwCreationDisposition != OPEN_EXISTING) {
        return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    // O_NONBLOCK keeps the open from waiting for the other end of a FIFO, and O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    int flags = O_CLOEXEC | O_NONBLOCK;
    // O_PATH yields a descriptor that fstat accepts but read and write do not, which is what a
    // handle without access needs.
    flags |= access == (GENERIC_READ | GENERIC_WRITE) ? O_RDWR
             : access == GENERIC_WRITE                ? O_WRONLY
             : access == GENERIC_READ                 ? O_RDONLY
                                                      : O_PATH;
    // Truncation waits until the share modes allow the open.
    bool truncate = false;
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            // O_EXCL makes the open itself fail with EEXIST when the name is taken, so checking
            // and creating are one step.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT;
            truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            truncate = true;
            break;
        default:
            return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    // ftruncate needs a writable descriptor, so CREATE_ALWAYS and TRUNCATE_EXISTING are refused
    // without GENERIC_WRITE, before anything is created.
    if (truncate && !(access & GENERIC_WRITE)) {
        return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    const std::string path = host().files.hostPath(name);
    struct stat info;
    // This has to be asked before the open, because with O_CREAT the file exists afterwards in
    // either case. The answer also decides the last error of a successful call.
    const bool existed = ::stat(path.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode)) {
        return failWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    auto file = std::make_shared<FileObject>();
    // The mode matters only when O_CREAT really makes a file; an existing one keeps its own.
    file->fd = ::open(path.c_str(), flags, modeOf(lpSecurityAttributes, false));
    if (file->fd < 0) {
        return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
    }
    DWORD refused = NO_ERROR;
    // The marks are taken on the open descriptor and kept in the file object. A refusal returns
    // before ftruncate, so the contents survive an open that other handles do not allow.
    file->shareMarks = take_share_marks(file->fd, access, dwShareMode, refused);
    if (refused != NO_ERROR) {
        return failWith(refused, INVALID_HANDLE_VALUE);
    }
    if (truncate && ::ftruncate(file->fd, 0) != 0) {
        return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
    }
    // Opening over an existing file with one of the "always" dispositions
    // succeeds and says so.
    const bool always =
        dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    // A caller cannot tell from the handle whether the file was there before. With CREATE_ALWAYS
    // on an existing file it gets a valid handle and ERROR_ALREADY_EXISTS; for a new file the
    // error is cleared, so an old value cannot mislead it.
    SetLastError(always && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    file->inheritable = lpSecurityAttributes != nullptr && lpSecurityAttributes->bInheritHandle;
    return handle_of<HANDLE>(host().resources.open(HandleKind::File, name, file));
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, void* lpOverlapped) {
    (void)lpOverlapped;
    const Entered call = host().enter("ReadFile", {Host::hex(hFile)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto file = fileOf(hFile);
    if (!file) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    ssize_t got;
    do {
        // One read that delivers data or reaches the end is enough, so fewer bytes than requested
        // may come back. At the end of the file the call succeeds with a count of 0. Only an
        // interruption by a signal repeats it.
        got = ::read(file->fd, lpBuffer, nNumberOfBytesToRead);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return failWith(errorOf(errno), FALSE);
    }
    if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = static_cast<DWORD>(got);
    }
    return call.result(TRUE);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    (void)lpOverlapped;
    const Entered call = host().enter("WriteFile", {Host::hex(hFile)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto file = fileOf(hFile);
    if (!file) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    // A synchronous handle writes everything before the call returns.
    const char* data = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    // A short write moves done forward and the loop sends the rest: if 60 of 100 bytes go out, the
    // next round starts at offset 60 with 40 left. A request for zero bytes succeeds without
    // calling write.
    while (done < nNumberOfBytesToWrite) {
        const ssize_t written = ::write(file->fd, data + done, nNumberOfBytesToWrite - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The handle has already been found, so EBADF means that the descriptor is not open
            // for writing. That is a matter of access and not of a bad handle.
            return failWith(errno == EBADF ? ERROR_ACCESS_DENIED : errorOf(errno), FALSE);
        }
        done += static_cast<DWORD>(written);
    }
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = done;
    }
    return call.result(TRUE);
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    const Entered call = host().enter("FlushFileBuffers", {Host::hex(hFile)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto file = fileOf(hFile);
    if (!file) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    // write may leave the data in the system's cache; fsync returns once it has been passed on to
    // the device.
    if (::fsync(file->fd) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    return call.result(TRUE);
}

namespace {

// Where a move would put the file position, or -1 with the error.
LONGLONG positionAfter(const FileObject& file, LONGLONG distance, DWORD method, DWORD& error) {
    // This only computes. The callers move the position themselves after their own checks, so a
    // refused move leaves it where it was. A method other than the three becomes -1 and is
    // refused.
    const int whence = method == FILE_BEGIN     ? SEEK_SET
                       : method == FILE_CURRENT ? SEEK_CUR
                       : method == FILE_END     ? SEEK_END
                                                : -1;
    if (whence < 0) {
        error = ERROR_INVALID_PARAMETER;
        return -1;
    }
    off_t from = 0;
    if (whence == SEEK_CUR) {
        // Moving by zero from the current position reports it without changing it. What cannot
        // seek, such as a pipe, fails here.
        from = ::lseek(file.fd, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
        struct stat info;
        // The size comes from fstat because seeking to the end would already move the position.
        from = ::fstat(file.fd, &info) == 0 ? info.st_size : -1;
    }
    if (from < 0) {
        error = errorOf(errno);
        return -1;
    }
    // From position 10 a distance of -10 gives 0 and is fine, while -11 is refused. The starting
    // point is not negative here, so adding a negative distance cannot overflow.
    if (distance < 0 && from + distance < 0) {
        error = ERROR_NEGATIVE_SEEK;
        return -1;
    }
    return from + distance;
}

}  // namespace

// Without a high part the distance is a signed 32-bit one and the new
// position must fit 32 bits; a low part of all ones is then told apart
// from a failure by the last error, NO_ERROR.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    const Entered call = host().enter(
        "SetFilePointer",
        {Host::hex(hFile), std::to_string(lDistanceToMove), std::to_string(dwMoveMethod)});
    if (call.stops()) {
        return call.fail(INVALID_SET_FILE_POINTER);
    }
    const auto file = fileOf(hFile);
    if (!file) {
        return failWith(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    }
    // The low half passes through DWORD so that its sign does not spill into the high half. High
    // -1 and low -16 join to 0xFFFFFFFFFFFFFFF0, a distance of -16.
    const LONGLONG distance =
        lpDistanceToMoveHigh == nullptr
            ? static_cast<LONGLONG>(lDistanceToMove)
            : static_cast<LONGLONG>(
                  (static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                  static_cast<DWORD>(lDistanceToMove));
    DWORD error = NO_ERROR;
    const LONGLONG target = positionAfter(*file, distance, dwMoveMethod, error);
    if (target < 0) {
        return failWith(error, INVALID_SET_FILE_POINTER);
    }
    // Tested before lseek, so a caller that has no place for the high half gets an error and an
    // unmoved position instead of a cut-off result.
    if (lpDistanceToMoveHigh == nullptr && target > 0xFFFFFFFFll) {
        return failWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    if (::lseek(file->fd, target, SEEK_SET) < 0) {
        return failWith(errorOf(errno), INVALID_SET_FILE_POINTER);
    }
    // The high half is written back only now, because until the move has succeeded the caller's
    // variable is still the input.
    if (lpDistanceToMoveHigh != nullptr) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(target) >> 32);
    }
    SetLastError(NO_ERROR);
    return call.result(static_cast<DWORD>(static_cast<ULONGLONG>(target) & 0xFFFFFFFFu));
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    const Entered call = host().enter("SetFilePointerEx",
                                      {Host::hex(hFile), std::to_string(liDistanceToMove.QuadPart),
                                       std::to_string(dwMoveMethod)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto file = fileOf(hFile);
    if (!file) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    DWORD error = NO_ERROR;
    const LONGLONG target = positionAfter(*file, liDistanceToMove.QuadPart, dwMoveMethod, error);
    if (target < 0) {
        return failWith(error, FALSE);
    }
    // A target beyond the end is accepted; the file grows only when something is written there.
    if (::lseek(file->fd, target, SEEK_SET) < 0) {
        return failWith(errorOf(errno), FALSE);
    }
    if (lpNewFilePointer != nullptr) {
        lpNewFilePointer->QuadPart = target;
    }
    return call.result(TRUE);
}

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
    const Entered call = host().enter("LockFileEx", {Host::hex(hFile), std::to_string(dwFlags)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    std::shared_ptr<FileObject> file;
    LockRange range;
    // On success the condition is zero and the code goes on below with file and range filled in.
    if (const DWORD error = lockTarget(hFile, dwReserved, nNumberOfBytesToLockLow,
                                       nNumberOfBytesToLockHigh, lpOverlapped, file, range)) {
        return failWith(error, FALSE);
    }
    // The platform makes a handle that asks again for a range it holds wait
    // for itself; here it fails at once rather than hang the test.
    if (std::find(file->locked.begin(), file->locked.end(), range) != file->locked.end()) {
        return failWith(ERROR_LOCK_VIOLATION, FALSE);
    }
    // One flock on the whole file stands for all ranges of this handle: the first range takes it
    // and later ones only join the list. An exclusive lock therefore shuts out other handles even
    // where their ranges do not overlap. flock belongs to the open file, and each CreateFileW
    // opens its own, so two handles in one process compete as well.
    if (file->locked.empty()) {
        const int operation = ((dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH) |
                              ((dwFlags & LOCKFILE_FAIL_IMMEDIATELY) ? LOCK_NB : 0);
        int result;
        do {
            // Without LOCK_NB this waits until the other holder lets go, and an interruption by a
            // signal starts the wait again.
            result = ::flock(file->fd, operation);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            return failWith(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : errorOf(errno), FALSE);
        }
    }
    // Added only once the lock is held, so a list with entries means that this handle has the
    // flock. UnlockFileEx relies on that.
    file->locked.push_back(range);
    return call.result(TRUE);
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
    const Entered call = host().enter("UnlockFileEx", {Host::hex(hFile)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    std::shared_ptr<FileObject> file;
    LockRange range;
    if (const DWORD error = lockTarget(hFile, dwReserved, nNumberOfBytesToUnlockLow,
                                       nNumberOfBytesToUnlockHigh, lpOverlapped, file, range)) {
        return failWith(error, FALSE);
    }
    // A range is released just as it was locked: after locking 100 bytes at offset 0, unlocking 50
    // at offset 0 fails with ERROR_NOT_LOCKED.
    const auto held = std::find(file->locked.begin(), file->locked.end(), range);
    if (held == file->locked.end()) {
        return failWith(ERROR_NOT_LOCKED, FALSE);
    }
    file->locked.erase(held);
    // The flock goes with the last range; letting go earlier would open the file to others while
    // ranges are still held.
    if (file->locked.empty() && ::flock(file->fd, LOCK_UN) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    return call.result(TRUE);
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    const Entered call =
        host().enter("MoveFileExW",
                     {narrow(lpExistingFileName), narrow(lpNewFileName), std::to_string(dwFlags)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const std::string from = hostPathOf(lpExistingFileName);
    const std::string to = hostPathOf(lpNewFileName);
    struct stat info;
    // lstat also sees a link whose target is gone. The check is needed because rename replaces an
    // existing file without asking.
    if (::lstat(to.c_str(), &info) == 0) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
            return failWith(ERROR_ALREADY_EXISTS, FALSE);
        }
        if (S_ISDIR(info.st_mode)) {
            return failWith(ERROR_ACCESS_DENIED, FALSE);
        }
    }
    // Both the file moved and the one it replaces go from their names.
    if (delete_denied(from.c_str()) || delete_denied(to.c_str())) {
        // rename would take both names regardless of who has the files open, so the share modes
        // must be asked first.
        return failWith(ERROR_SHARING_VIOLATION, FALSE);
    }
    // Nothing is copied: between two file systems rename fails with EXDEV, which errorOf turns
    // into ERROR_INVALID_PARAMETER.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    return call.result(TRUE);
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    const Entered call = host().enter("GetFileType", {Host::hex(hFile)});
    if (call.stops()) {
        return call.fail(static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    }
    const auto file = fileOf(hFile);
    struct stat info;
    if (!file || ::fstat(file->fd, &info) != 0) {
        return failWith(ERROR_INVALID_HANDLE, static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    }
    // FILE_TYPE_UNKNOWN is also a proper answer, for a directory or a block device. Clearing the
    // last error lets the caller tell it from a failure.
    SetLastError(NO_ERROR);
    if (S_ISREG(info.st_mode)) {
        return FILE_TYPE_DISK;
    }
    if (S_ISCHR(info.st_mode)) {
        return FILE_TYPE_CHAR;
    }
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? FILE_TYPE_PIPE : FILE_TYPE_UNKNOWN;
}

// The host path of the open file, links resolved; the platform would give
// its "\\?\C:\..." form.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags) {
    const Entered call =
        host().enter("GetFinalPathNameByHandleW", {Host::hex(hFile), std::to_string(dwFlags)});
    if (call.stops()) {
        return call.fail(0u);
    }
    const auto file = fileOf(hFile);
    if (!file) {
        return failWith(ERROR_INVALID_HANDLE, 0u);
    }
    char buffer[4096];
    // The kernel keeps a link for each open descriptor that leads to the file's current path, so a
    // rename after opening shows up here. readlink adds no NUL, hence the string is built with the
    // returned length.
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(file->fd)).c_str(), buffer, sizeof(buffer));
    if (length < 0) {
        return failWith(errorOf(errno), 0u);
    }
    const std::wstring path = widen(std::string(buffer, static_cast<size_t>(length)));
    // A path of 5 characters needs 6 with its NUL, so a size of 5 is refused and 6 is returned. A
    // result larger than cchFilePath therefore means too little room, and a smaller one is the
    // length copied.
    if (cchFilePath <= path.size()) {
        return static_cast<DWORD>(path.size() + 1);  // the room it needs
    }
    std::wmemcpy(lpszFilePath, path.c_str(), path.size() + 1);
    return call.result(static_cast<DWORD>(path.size()));
}

// The replacement takes the replaced file's place, name and protection.
BOOL WINAPI ReplaceFileW(LPCWSTR lpReplacedFileName, LPCWSTR lpReplacementFileName,
                         LPCWSTR lpBackupFileName, DWORD dwReplaceFlags, LPVOID lpExclude,
                         LPVOID lpReserved) {
    const Entered call =
        host().enter("ReplaceFileW", {narrow(lpReplacedFileName), narrow(lpReplacementFileName),
                                      std::to_string(dwReplaceFlags)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    // Backups and the reserved parameters are not supported and are refused, so a caller never
    // believes that a backup was made. The flags are only recorded.
    if (lpBackupFileName != nullptr || lpExclude != nullptr || lpReserved != nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    const std::string replaced = hostPathOf(lpReplacedFileName);
    const std::string replacement = hostPathOf(lpReplacementFileName);
    if (delete_denied(replaced.c_str()) || delete_denied(replacement.c_str())) {
        return failWith(ERROR_SHARING_VIOLATION, FALSE);
    }
    struct stat info;
    // The replaced file must exist, unlike the target of MoveFileExW; it also supplies the mode
    // and owner to carry over.
    if (::stat(replaced.c_str(), &info) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    // Done before the rename, so the new contents never appear under the old name with other
    // permissions. The mask drops the file type: 0100600 becomes 0600.
    if (::chmod(replacement.c_str(), info.st_mode & 07777) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    (void)::chown(replacement.c_str(), info.st_uid, info.st_gid);  // where allowed
    // rename swaps the name in one step: whoever opens it finds either the old file or the new
    // one. If it fails, the replaced file is untouched, while the replacement already carries the
    // new mode.
    if (::rename(replacement.c_str(), replaced.c_str()) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    return call.result(TRUE);
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    const Entered call = host().enter("DeleteFileW", {narrow(lpFileName)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const std::string path = hostPathOf(lpFileName);
    if (delete_denied(path.c_str())) {
        return failWith(ERROR_SHARING_VIOLATION, FALSE);
    }
    // unlink removes a link itself and not its target. A directory gives EISDIR or EPERM, and both
    // become ERROR_ACCESS_DENIED.
    if (::unlink(path.c_str()) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    return call.result(TRUE);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    const Entered call = host().enter("CreateDirectoryW", {narrow(lpPathName)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    // Only the last part of the path is created. ENOENT thus means a missing parent, which is why
    // it is reported as a missing path and not as a missing file.
    if (::mkdir(hostPathOf(lpPathName).c_str(), modeOf(lpSecurityAttributes, true)) != 0) {
        const int error = errno;
        return failWith(error == EEXIST   ? ERROR_ALREADY_EXISTS
                        : error == ENOENT ? ERROR_PATH_NOT_FOUND
                                          : errorOf(error),
                        FALSE);
    }
    return call.result(TRUE);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    const Entered call = host().enter("GetFileAttributesW", {narrow(lpFileName)});
    if (call.stops()) {
        return call.fail(INVALID_FILE_ATTRIBUTES);
    }
    // A link is a reparse point of its own, as the platform reports it.
    const std::string path = hostPathOf(lpFileName);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return failWith(errorOf(errno), INVALID_FILE_ATTRIBUTES);
    }
    if (S_ISLNK(info.st_mode)) {
        struct stat target;
        // stat follows the link, so a link to a directory carries both attributes. One whose
        // target is gone fails here and is reported as a reparse point alone.
        const bool directory = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    }
    return call.result(S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
}

namespace {

// 11644473600 is the number of seconds from 1601 to 1970, so time 0 of the host becomes
// 116444736000000000 units. Nanoseconds are rounded down: 250 give 2 units.
FILETIME fileTimeOf(const struct timespec& time) {
    // 100-ns units since 1601.
    const ULONGLONG units = (static_cast<ULONGLONG>(time.tv_sec) + 11644473600ull) * 10000000ull +
                            static_cast<ULONGLONG>(time.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(units & 0xFFFFFFFFu), static_cast<DWORD>(units >> 32)};
}

// Serves both the narrow and the wide form. The name of the call is passed in so that recording
// and set failures apply to the function the caller really used.
BOOL attributesEx(const char* call, const std::string& name, GET_FILEEX_INFO_LEVELS level,
                  LPVOID information) {
    const Entered entered = host().enter(call, {name});
    if (entered.stops()) {
        return entered.fail(FALSE);
    }
    if (level != GetFileExInfoStandard || information == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    struct stat info;
    // stat follows links, so a link shows the attributes, size and times of its target;
    // GetFileAttributesW reports the link itself.
    if (::stat(host().files.hostPath(name).c_str(), &info) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    // Gathered in a local structure and copied out at the end, so a failed call leaves the
    // caller's memory as it was.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    data.dwFileAttributes =
        S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // The host gives a directory a size of its own, which is not the length of any contents; 0 is
    // reported instead.
    const ULONGLONG size = S_ISDIR(info.st_mode) ? 0 : static_cast<ULONGLONG>(info.st_size);
    // A file of 5368709120 bytes is split into high 1 and low 1073741824.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    // The host keeps no creation time: the last change stands for it.
    data.ftCreationTime = fileTimeOf(info.st_ctim);
    data.ftLastAccessTime = fileTimeOf(info.st_atim);
    data.ftLastWriteTime = fileTimeOf(info.st_mtim);
    *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information) = data;
    return entered.result(TRUE);
}

}  // namespace

// The narrow path is a host path or a Windows path spelled in UTF-8, as the
// file calls of this host take every path.
BOOL WINAPI GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
    // The path must not be null, as a std::string is made from it before any check runs.
    return attributesEx("GetFileAttributesExA", lpFileName, fInfoLevelId, lpFileInformation);
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
    return attributesEx("GetFileAttributesExW", narrow(lpFileName), fInfoLevelId,
                        lpFileInformation);
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
    PSECURITY_DESCRIPTOR* SecurityDescriptor, PULONG SecurityDescriptorSize) {
    // The text is stored without being parsed, so a malformed one converts as well; modeOf is
    // where it is interpreted.
    const std::string text = narrow(StringSecurityDescriptor);
    const Entered call =
        host().enter("ConvertStringSecurityDescriptorToSecurityDescriptorW", {text});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (StringSDRevision != SDDL_REVISION_1 || SecurityDescriptor == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The simulated descriptor is its own text, which the file calls read.
    const size_t bytes = (std::wcslen(StringSecurityDescriptor) + 1) * sizeof(WCHAR);
    // The block belongs to the caller, who releases it with LocalFree. The NUL is copied along
    // because modeOf finds the end of the text by it.
    void* block = LocalAlloc(LMEM_FIXED, bytes);
    if (block == nullptr) {
        return FALSE;
    }
    std::memcpy(block, StringSecurityDescriptor, bytes);
    *SecurityDescriptor = block;
    if (SecurityDescriptorSize != nullptr) {
        *SecurityDescriptorSize = static_cast<ULONG>(bytes);
    }
    return call.result(TRUE);
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    const Entered call = host().enter("GetCurrentDirectoryW", {std::to_string(nBufferLength)});
    if (call.stops()) {
        return call.fail(0u);
    }
    std::vector<char> buffer(4096);
    // The buffer doubles, from 4096 to 8192 and on, as long as getcwd reports ERANGE. Any other
    // error, such as a directory that has been removed, ends the call.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return failWith(errorOf(errno), 0u);
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::wstring path = widen(host().files.windowsPath(buffer.data()));
    // Too little room returns the size with the NUL, success returns the length without it. For a
    // path of 10 characters that is 11 against 10, so the caller compares the result with its
    // buffer size.
    if (lpBuffer == nullptr || nBufferLength <= path.size()) {
        return call.result(static_cast<DWORD>(path.size() + 1));
    }
    std::copy(path.begin(), path.end(), lpBuffer);
    lpBuffer[path.size()] = L'\0';
    return call.result(static_cast<DWORD>(path.size()));
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
    const Entered call = host().enter("SetCurrentDirectoryW", {narrow(lpPathName)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const std::string path = hostPathOf(lpPathName);
    // This moves the real process, for all its threads, and GetCurrentDirectoryW reads the result
    // back from there. A test that calls it has to restore the directory itself if later ones
    // depend on it.
    if (::chdir(path.c_str()) != 0) {
        return failWith(errno == ENOENT ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : errorOf(errno),
                        FALSE);
    }
    return call.result(TRUE);
}
