// Quillon's C-runtime calls on Windows.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <windows.h>

#include <cerrno>

#include "QuillonPlatform.hpp"

namespace zelvor {
namespace quillon {
namespace platform {

namespace {

// The size the relay asks for on its destination connection.
const int kReceiveBufferSize = 8192;

}  // namespace

void ignoreBrokenPipe() {
    // There is no such signal: a write to a closed pipe fails with an error.
}

void setBinaryMode(std::FILE* stream) {
    _setmode(_fileno(stream), _O_BINARY);
}

std::FILE* openExclusive(const std::string& path, bool& heldElsewhere) {
    errno = 0;
    std::FILE* file = _fsopen(path.c_str(), "w+", _SH_DENYRW);
    // Another holder's sharing refuses the open with "access denied".
    heldElsewhere = file == nullptr && errno == EACCES;
    return file;
}

std::FILE* openOwnerOnly(const std::string& path, bool empty) {
    // The installation directory's access list keeps the log to its owners.
    return _fsopen(path.c_str(), empty ? "wb" : "ab", _SH_DENYNO);
}

void removeExclusive(std::FILE* file, const std::string& path) {
    // A file open without delete sharing cannot be deleted: close it first.
    // Should another Quillon take the slot meanwhile, its sharing refuses
    // the deletion and its file stays. Slot names are ASCII, so widening is
    // a copy.
    std::fclose(file);
    DeleteFileW(std::wstring(path.begin(), path.end()).c_str());
}

int receiveBufferSize() {
    return kReceiveBufferSize;
}

std::size_t readBlock(char* buffer, std::size_t size, std::FILE* input) {
    return fread_s(buffer, size, 1, size, input);
}

}  // namespace platform
}  // namespace quillon
}  // namespace zelvor
