/*
 * Reads a file through Win32 calls that use the handle's own file pointer. open_pe_file opens the
 * handle while a Wow64Handler is in scope and passes it to a WindowsPeFile. There seek and size
 * both go through move, and move and read store the error code that fail() throws. After size the
 * pointer stands at the end, so a seek must come before the next read.
 */
#include <windows.h>

#include <algorithm>

#include "PeFile.hpp"
#include "WindowsErrorException.hpp"
#include "Wow64Handler.hpp"

namespace zelvor {
namespace common {

namespace {

class WindowsPeFile : public PeFile {
public:
    explicit WindowsPeFile(WindowsFileHandle::Ptr file) : _file(std::move(file)) {}

    bool seek(std::uint64_t offset) override {
        // SetFilePointer takes the offset in two halves: 0x100000010 becomes high 1 and low 0x10.
        // Because the high half is passed, a low half with its top bit set is not taken as
        // negative.
        LONG high = static_cast<LONG>(static_cast<DWORD>(offset >> 32));
        return move(static_cast<LONG>(static_cast<DWORD>(offset)), high, FILE_BEGIN);
    }

    bool read(void* buffer, std::size_t size, std::size_t& got) override {
        got = 0;
        while (got < size) {
            // ReadFile counts in a DWORD, so the request is cut to 1 GiB before the cast, which
            // could otherwise lose the upper bits.
            const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - got, kMostPerRead));
            DWORD n = 0;
            if (!ReadFile(_file->get(), static_cast<char*>(buffer) + got, ask, &n, nullptr)) {
                _error = GetLastError();
                return false;
            }
            if (n == 0) {
                break;  // the end of the file
            }
            got += n;
        }
        return true;
    }

    bool size(std::uint64_t& bytes) override {
        // Learned by moving to the end: every read that follows moves first.
        LONG high = 0;
        DWORD low = 0;
        if (!move(0, high, FILE_END, &low)) {
            return false;
        }
        // SetFilePointer has replaced the 0 in high with the upper half of the position. The cast
        // to DWORD stops a set top bit from spreading through the 64-bit value.
        bytes = (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
        return true;
    }

    void fail(const std::string& message) const override {
        throw WindowsErrorException(message, _error);
    }

private:
    static const DWORD kMostPerRead = 1u << 30;

    bool move(LONG low, LONG& high, DWORD method, DWORD* resultLow = nullptr) {
        // A low part of all ones is also a valid position: only the last
        // error tells a failure.
        SetLastError(NO_ERROR);
        const DWORD result = SetFilePointer(_file->get(), low, &high, method);
        if (result == INVALID_SET_FILE_POINTER) {
            const DWORD error = GetLastError();
            if (error != NO_ERROR) {
                _error = error;
                return false;
            }
        }
        if (resultLow != nullptr) {
            *resultLow = result;
        }
        return true;
    }

    WindowsFileHandle::Ptr _file;
    DWORD _error = NO_ERROR;
};

}  // namespace

std::unique_ptr<PeFile> open_pe_file(const std::string& path) {
    WindowsFileHandle::Ptr file;
    DWORD error = NO_ERROR;
    {
        // Redirection stays off for the open only.
        Wow64Handler redirection;
        file = redirection.openFile(path);
        if (file->get() == INVALID_HANDLE_VALUE) {
            // Saved inside the block, because whatever runs as the block ends could change the
            // last error.
            error = GetLastError();
        }
    }
    if (file->get() == INVALID_HANDLE_VALUE) {
        throw WindowsErrorException("Failed to open file", error);
    }
    return std::unique_ptr<PeFile>(new WindowsPeFile(std::move(file)));
}

}  // namespace common
}  // namespace zelvor
