// The C runtime's calls of the simulated host. A stream from _fsopen is a
// file handle of the host under a standard stream: its reads and writes are
// ReadFile and WriteFile, and closing the stream closes the handle, so the
// sharing it asked for lasts as long as the stream and a stream left open
// is a leak like any handle.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimInternal.hpp"
#include "zwin/crt.h"

using namespace zelvor::platform::sim;

namespace {

// The C runtime's error number for a system error.
int errnoOf(DWORD error) {
    // Codes that stdio callers tell apart get their own number: a missing file or folder is
    // ENOENT, and a refusal by sharing or locking is EACCES, the same as a denied access. A code
    // without a case here becomes EINVAL.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_NOT_ENOUGH_MEMORY:
            return ENOMEM;
        default:
            return EINVAL;
    }
}

// The cookie of a stream from _fsopen. The stream owns it from fopencookie on, and closeStream
// deletes it, so it must come from new and must not be used after the close.
struct OpenStream {
    HANDLE handle;
    bool append;
};

// Gives the descriptor under a file handle, for the seeks that go past the handle calls. A handle
// that finds no file gives -1, on which lseek fails with EBADF.
int descriptorOf(HANDLE handle) {
    const auto file = host().resources.object<FileObject>(value_of(handle), HandleKind::File);
    return file ? file->fd : -1;
}

// stdio calls this to refill its buffer. A count of 0 tells it the file has ended, and -1 with
// errno set tells it the read failed.
ssize_t readStream(void* cookie, char* buffer, size_t size) {
    const OpenStream& stream = *static_cast<OpenStream*>(cookie);
    DWORD got = 0;
    // size_t can be wider than DWORD, and a plain cast would drop the high bits: 4 GiB would
    // become 0 and read as the end of the file. A shorter count is allowed.
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
    if (!ReadFile(stream.handle, buffer, asked, &got, nullptr)) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    return static_cast<ssize_t>(got);
}

ssize_t writeStream(void* cookie, const char* buffer, size_t size) {
    const OpenStream& stream = *static_cast<OpenStream*>(cookie);
    // An appending stream goes to the end before each write, not just once at the open, so bytes
    // still land at the end after a seek or after the file has grown.
    if (stream.append) {
        ::lseek(descriptorOf(stream.handle), 0, SEEK_END);
    }
    DWORD written = 0;
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
    if (!WriteFile(stream.handle, buffer, asked, &written, nullptr)) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    return static_cast<ssize_t>(written);
}

// stdio passes the offset in *position and expects the new absolute position back there: an offset
// of 0 from SEEK_END in a 3 byte file comes back as 3. On failure *position stays as it was and
// errno is the one lseek64 set.
int seekStream(void* cookie, off64_t* position, int whence) {
    const OpenStream& stream = *static_cast<OpenStream*>(cookie);
    const off64_t at = ::lseek64(descriptorOf(stream.handle), *position, whence);
    if (at < 0) {
        return -1;
    }
    *position = at;
    return 0;
}

int closeStream(void* cookie) {
    const OpenStream* stream = static_cast<OpenStream*>(cookie);
    const BOOL closed = CloseHandle(stream->handle);
    // Taken before the delete, so that nothing run by the delete can replace the error. The cookie
    // goes even when the handle did not close, because stdio will not call again for this stream.
    const DWORD error = GetLastError();
    delete stream;
    if (!closed) {
        errno = errnoOf(error);
        return -1;
    }
    return 0;
}

}  // namespace

int _setmode(int fd, int mode) {
    const Entered call = host().enter("_setmode", {std::to_string(fd), std::to_string(mode)});
    if (call.stops()) {
        errno = errnoOf(call.status<DWORD>());
        return -1;
    }
    // F_GETFD changes nothing and fails only for a descriptor that is not open. It runs before the
    // mode check, so a closed descriptor gives EBADF even with a bad mode.
    if (::fcntl(fd, F_GETFD) < 0) {
        errno = EBADF;
        return -1;
    }
    if (mode != _O_TEXT && mode != _O_BINARY) {
        errno = EINVAL;
        return -1;
    }
    CRuntime& crt = host().crt;
    // Read before the new mode is stored, since the caller gets the old one back to restore it
    // later.
    const int previous = crt.mode(fd);
    crt.state.modes[fd] = mode;
    return call.result(previous);
}

int _fileno(std::FILE* stream) {
    // A stream of _fsopen has a handle and no descriptor here: -1.
    return ::fileno(stream);
}

std::FILE* _fsopen(const char* filename, const char* mode, int shflag) {
    const Entered call = host().enter("_fsopen", {filename, mode, std::to_string(shflag)});
    if (call.stops()) {
        errno = errnoOf(call.status<DWORD>());
        return nullptr;
    }
    DWORD access = 0;
    DWORD disposition = 0;
    // The first letter decides access and what happens to an existing file: "r" needs one, "w"
    // empties it, "a" keeps it. A "+" further on widens only the access, so "w+" still empties the
    // file.
    switch (mode[0]) {
        case 'r':
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            break;
        case 'w':
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case 'a':
            access = GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    // "b" and "t" choose the translation, which is not simulated.
    if (std::strchr(mode + 1, '+') != nullptr) {
        access = GENERIC_READ | GENERIC_WRITE;
    }
    // The flags name what others are denied, while CreateFileW takes what they are allowed, so
    // each case is the complement: _SH_DENYWR leaves FILE_SHARE_READ.
    DWORD sharing = 0;
    switch (shflag) {
        case _SH_DENYRW:
            sharing = 0;
            break;
        case _SH_DENYWR:
            sharing = FILE_SHARE_READ;
            break;
        case _SH_DENYRD:
            sharing = FILE_SHARE_WRITE;
            break;
        case _SH_DENYNO:
            sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    // Mode and share flag have both been accepted by now. The order matters because CREATE_ALWAYS
    // empties the file, which a call with a bad flag must not do.
    const HANDLE handle = CreateFileW(widen(filename).c_str(), access, sharing, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return nullptr;
    }
    OpenStream* stream = new OpenStream{handle, mode[0] == 'a'};
    const cookie_io_functions_t functions = {readStream, writeStream, seekStream, closeStream};
    // This mode only tells stdio which directions to allow, as CreateFileW has already created or
    // emptied the file. So "w+" and "a+" both become "r+", and "ab" becomes "w" with the append
    // flag in the cookie.
    const char* streamMode = access == (GENERIC_READ | GENERIC_WRITE) ? "r+"
                             : access == GENERIC_READ                 ? "r"
                                                                      : "w";
    std::FILE* file = ::fopencookie(stream, streamMode, functions);
    if (file == nullptr) {
        // Without a stream nobody else would close the handle or free the cookie. errno is set
        // afterwards because closeStream may set its own.
        closeStream(stream);
        errno = ENOMEM;
    }
    return file;
}

std::size_t fread_s(void* buffer, std::size_t bufferSize, std::size_t elementSize,
                    std::size_t count, std::FILE* stream) {
    const Entered call = host().enter(
        "fread_s",
        {std::to_string(bufferSize), std::to_string(elementSize), std::to_string(count)});
    if (call.stops()) {
        errno = errnoOf(call.status<DWORD>());
        return 0;
    }
    // An empty read comes before the pointer checks, so it returns 0 and leaves errno alone even
    // with null pointers.
    if (elementSize == 0 || count == 0) {
        return 0;
    }
    if (buffer == nullptr || stream == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // A read that could pass the buffer's end is the caller's fault, which
    // the platform's handler of invalid parameters answers by ending the
    // program.
    if (count > bufferSize / elementSize) {
        // The test divides instead of multiplying, as count * elementSize could overflow and seem
        // to fit. With 7 bytes and elements of 2, 7 / 2 allows 3 elements, and a fourth ends here.
        std::fprintf(stderr, "fread_s: %zu elements of %zu bytes do not fit %zu bytes\n", count,
                     elementSize, bufferSize);
        std::abort();
    }
    return call.result(std::fread(buffer, elementSize, count, stream));
}
