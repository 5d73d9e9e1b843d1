#include <windows.h>

#include <string>
#include <vector>

#include "PlatformPath.hpp"
#include "RedirectTarget.hpp"
#include "TempFile.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsHandles.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace dsk {

namespace {

const DWORD kCopyChunk = 64 * 1024;
// Keeps the temporary name beside the target within a file name's limit.
const size_t kMaxNameInTemporary = 100;
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void failWithLastError(const std::string& message) {
    const DWORD error = GetLastError();
    throw common::WindowsErrorException(message, error);
}

HANDLE openExisting(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Nothing interrupts a write here, so a stop request cannot cut one short.
void copyAll(HANDLE from, HANDLE to, const std::string& target) {
    std::vector<char> buffer(kCopyChunk);
    while (true) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.data(), kCopyChunk, &got, nullptr)) {
            failWithLastError("Failed to read the output for " + target);
        }
        if (got == 0) {
            return;
        }
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(to, buffer.data() + done, got - done, &written, nullptr)) {
                failWithLastError("Failed to write " + target);
            }
            done += written;
        }
    }
}

// Writes a new file beside the given one and puts it in that one's place
// once complete: until then the old file stays whole. An existing file is
// replaced with its protection kept; a new one takes its directory's.
void replaceFile(HANDLE capture, const fs::path& file, bool exists, const std::string& target) {
    const std::string directory = file.parent_path().empty() ? "." : file.parent_path().string();
    const std::string name = file.filename().string().substr(0, kMaxNameInTemporary);
    common::TempFile temporary(directory, "." + name + ".", ".tmp");  // removed on failure
    const std::wstring temporaryName = platform::wide_path(temporary.path());
    {
        const HANDLE out = CreateFileW(temporaryName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            failWithLastError("Cannot create a file beside the target: " + temporary.path());
        }
        const common::WindowsFileHandle guard(out);
        copyAll(capture, out, target);
        if (!FlushFileBuffers(out)) {
            failWithLastError("Failed to write " + target);
        }
    }
    const std::wstring fileName = platform::wide_path(file);
    const BOOL replaced = exists ? ReplaceFileW(fileName.c_str(), temporaryName.c_str(), nullptr,
                                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                 : MoveFileExW(temporaryName.c_str(), fileName.c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        failWithLastError("Failed to replace " + target);
    }
    temporary.release();
}

// The file an open handle reaches, links resolved.
fs::path finalPathOf(HANDLE file, const std::string& target) {
    std::vector<WCHAR> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            failWithLastError("Cannot resolve " + target);
        }
        if (length < path.size()) {
            return platform::path_from_wide(std::wstring(path.data(), length));
        }
        path.resize(length);
    }
}

}  // namespace

void deliver_capture(const fs::path& capture, const fs::path& target,
                     const std::function<bool()>& /*stopRequested*/) {
    const HANDLE source = openExisting(platform::wide_path(capture), GENERIC_READ);
    if (source == INVALID_HANDLE_VALUE) {
        failWithLastError("Cannot read the output for " + target.string());
    }
    const common::WindowsFileHandle sourceGuard(source);

    const std::wstring targetName = platform::wide_path(target);
    // Asks what the target is, through links, without opening it for use.
    const HANDLE existing = openExisting(targetName, 0);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            throw common::WindowsErrorException("Cannot examine " + target.string(), error);
        }
        replaceFile(source, target, false, target.string());
        return;
    }
    fs::path file;
    {
        const common::WindowsFileHandle guard(existing);
        if (GetFileType(existing) == FILE_TYPE_DISK) {
            file = finalPathOf(existing, target.string());
        }
    }
    if (!file.empty()) {
        // Through any links: they stay, the file they name is replaced.
        replaceFile(source, file, true, target.string());
        return;
    }
    // A device or a pipe is written into, as a redirection would.
    const HANDLE out = openExisting(targetName, GENERIC_WRITE);
    if (out == INVALID_HANDLE_VALUE) {
        failWithLastError("Cannot open " + target.string());
    }
    const common::WindowsFileHandle outGuard(out);
    copyAll(source, out, target.string());
}

}  // namespace dsk
}  // namespace zelvor
