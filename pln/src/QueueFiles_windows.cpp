/*
 * Does the queue's file-system steps with Windows calls. PrivateSecurity turns one of two access
 * lists into the attributes passed when a file or directory is created, so the object is private
 * from its first moment and never has to be tightened later. Content goes through fill, which also
 * closes the handle; that has to happen before the file can be deleted or moved. Failures become
 * exceptions carrying the Windows error code, except in create_lock_file, which just returns
 * false.
 */
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <memory>

#include "Exception.hpp"
#include "PlatformPath.hpp"
#include "QueueFiles.hpp"
#include "TempFile.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsHandles.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace pln {

namespace {

// Owner and system only, nothing inherited from the parent: the queue's
// files and directories are no one else's to read or change.
const wchar_t* const kPrivateFile = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)";
// Differs from the file version by OICI, which passes the same entries on to files and
// subdirectories made inside.
const wchar_t* const kPrivateDirectory = L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)";

// Security attributes that make a new file or directory private.
class PrivateSecurity {
public:
    // The attributes hold only a pointer to the descriptor, so this object has to live until the
    // create call that uses them has returned.
    explicit PrivateSecurity(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            throw common::WindowsLastErrorException("Failed to make a private security descriptor");
        }
        // The conversion allocates the descriptor with LocalAlloc, so it must be given back with
        // LocalFree; the holder does that when this object goes.
        _descriptor.reset(new common::WindowsLocalFree(descriptor));
        _attributes.nLength = sizeof(_attributes);
        _attributes.lpSecurityDescriptor = descriptor;
        _attributes.bInheritHandle = FALSE;
    }
    LPSECURITY_ATTRIBUTES attributes() { return &_attributes; }

private:
    std::unique_ptr<common::WindowsLocalFree> _descriptor;
    SECURITY_ATTRIBUTES _attributes{};
};

[[noreturn]] void throwLastError(const std::string& message) {
    // Read before the exception is built, because other calls may replace the thread's last error.
    const DWORD error = GetLastError();
    throw common::WindowsErrorException(message, error);
}

// Writes the whole content to the open file (on disk first when asked) and
// closes it.
void fill(HANDLE file, const std::string& content, bool sync, const std::string& path) {
    // Closes the handle on every way out, so callers must not use it or close it again.
    const common::WindowsFileHandle guard(file);
    size_t done = 0;
    while (done < content.size()) {
        // WriteFile takes a 32-bit length, so larger content goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes pieces of 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        // A successful call that wrote nothing counts as a failure too, otherwise the loop could
        // run for ever.
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0) {
            throwLastError("Failed to write file: " + path);
        }
        done += written;
    }
    if (sync && !FlushFileBuffers(file)) {
        throwLastError("Failed to write file: " + path);
    }
}

// Does not follow a link: the attributes are those of the link itself, which lets
// require_private_file recognise one.
DWORD attributesOf(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(platform::wide_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throwLastError("Cannot examine " + path.string());
    }
    return attributes;
}

}  // namespace

void write_new_private_file(const std::string& path, const std::string& content, bool sync) {
    PrivateSecurity security(kPrivateFile);
    const std::wstring name = platform::wide_path(path);
    // CREATE_NEW: never over an existing file or through a link.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throwLastError("Failed to create file: " + path);
    }
    // Entered only once the file is known to be newly created here, so the deletion cannot hit
    // someone else's file.
    try {
        fill(file, content, sync, path);
    } catch (...) {
        DeleteFileW(name.c_str());  // ours, incomplete, and closed by now
        throw;
    }
}

void replace_file_atomically(const fs::path& path, const std::string& content) {
    const std::string directory = path.parent_path().empty() ? "." : path.parent_path().string();
    // Removed again on any failure below.
    common::TempFile temporary(directory, "." + path.filename().string() + ".", ".tmp");
    // The name must still be free at this point, since an existing file is refused. The content is
    // flushed and the handle closed on return, ready for the move.
    write_new_private_file(temporary.path(), content, true);
    // Replaces an existing target, and with write-through returns only once the move has reached
    // the disk. Copying is not allowed as a fallback, so a move to another volume would fail
    // instead of leaving a half-written target.
    if (!MoveFileExW(platform::wide_path(temporary.path()).c_str(),
                     platform::wide_path(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throwLastError("Failed to replace file: " + path.string());
    }
    // The file now has its final name, so the cleanup of the temporary one is called off.
    temporary.release();
}

bool make_private_directory(const fs::path& directory) {
    PrivateSecurity security(kPrivateDirectory);
    if (CreateDirectoryW(platform::wide_path(directory).c_str(), security.attributes())) {
        return true;
    }
    const DWORD error = GetLastError();
    // Reported for a file of that name as well as for a directory, so false does not mean that a
    // directory is there.
    if (error == ERROR_ALREADY_EXISTS) {
        return false;
    }
    throw fs::filesystem_error(
        "CreateDirectoryW", directory,
        boost::system::error_code(static_cast<int>(error), boost::system::system_category()));
}

bool create_lock_file(const fs::path& path) {
    PrivateSecurity security(kPrivateFile);
    // Full sharing lets other processes open the lock file even while this handle is still open.
    // CREATE_NEW lets only one creator succeed.
    const HANDLE file =
        CreateFileW(platform::wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Only the file's existence is wanted here, so the handle is not kept; whoever locks the file
    // opens it anew.
    CloseHandle(file);
    return true;
}

// The queue's own directories and files are created private above; here
// only their kind is checked: a link (a reparse point) is refused.
void require_private_directory(const fs::path& directory) {
    if (!(attributesOf(directory) & FILE_ATTRIBUTE_DIRECTORY)) {
        throw common::Exception(directory.string() + " is not a directory");
    }
}

void require_private_file(const fs::path& file) {
    const DWORD attributes = attributesOf(file);
    // Either bit is enough to refuse: the first marks a directory, the second a link or other
    // reparse point, whatever it leads to.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        throw common::Exception(file.string() + " is not a regular file");
    }
}

}  // namespace pln
}  // namespace zelvor
