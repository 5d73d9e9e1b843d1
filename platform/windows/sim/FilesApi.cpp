// Files of the simulated host: opened and examined in the sandbox tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace zelvor {
namespace platform {
namespace sim {

FileObject::~FileObject() {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor

namespace {

DWORD errorOf(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)dwFlagsAndAttributes;
    (void)hTemplateFile;
    const std::string name = narrow(lpFileName);
    if (const DWORD error = host().enter("CreateFileW", {name})) {
        return failWith(error, INVALID_HANDLE_VALUE);
    }
    // Reading existing files is all the set does.
    if (dwDesiredAccess != GENERIC_READ || dwCreationDisposition != OPEN_EXISTING) {
        return failWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    const std::string path = host().files.hostPath(name);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
    }
    if (S_ISDIR(info.st_mode)) {
        return failWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    auto file = std::make_shared<FileObject>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file->fd < 0) {
        return failWith(errorOf(errno), INVALID_HANDLE_VALUE);
    }
    return handle_of<HANDLE>(host().resources.open("file", name, file));
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, void* lpOverlapped) {
    (void)lpOverlapped;
    if (const DWORD error = host().enter("ReadFile", {Host::hex(hFile)})) {
        return failWith(error, FALSE);
    }
    const auto file = host().resources.object<FileObject>(value_of(hFile), "file");
    if (!file) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    ssize_t got;
    do {
        got = ::read(file->fd, lpBuffer, nNumberOfBytesToRead);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return failWith(errorOf(errno), FALSE);
    }
    if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = static_cast<DWORD>(got);
    }
    return TRUE;
}

BOOL WINAPI GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
    if (const DWORD error = host().enter("GetFileAttributesExA", {lpFileName})) {
        return failWith(error, FALSE);
    }
    if (fInfoLevelId != GetFileExInfoStandard) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    struct stat info;
    if (::stat(host().files.hostPath(lpFileName).c_str(), &info) != 0) {
        return failWith(errorOf(errno), FALSE);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    data.dwFileAttributes =
        S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    const ULONGLONG size = S_ISDIR(info.st_mode) ? 0 : static_cast<ULONGLONG>(info.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    // 100-ns units since 1601.
    const ULONGLONG written =
        (static_cast<ULONGLONG>(info.st_mtime) + 11644473600ull) * 10000000ull;
    data.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(written & 0xFFFFFFFFu);
    data.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(written >> 32);
    *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation) = data;
    return TRUE;
}
