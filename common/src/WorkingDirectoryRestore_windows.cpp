/*
 * Moves the process to another directory and back on destruction, holding paths in UTF-8 and
 * converting them to UTF-16 for the wide Windows calls. Nested objects must be destroyed in
 * reverse order.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "Encodings.hpp"
#include "Logging.hpp"
#include "WideText.hpp"
#include "WindowsErrorException.hpp"
#include "WorkingDirectoryRestore.hpp"

namespace zelvor {
namespace common {

std::string current_directory() {
    std::vector<WCHAR> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return std::string();
        }
        // On success the length excludes the NUL, so it is below the buffer size. A path of 300
        // units returns 301 for the first buffer of 261; after resizing, the next call returns 300
        // and passes.
        if (length < buffer.size()) {
            const std::u16string units(buffer.data(), buffer.data() + length);
            return utf16_to_utf8(units.data(), units.size());
        }
        buffer.resize(length);  // the size it needs, NUL included
    }
}

WorkingDirectoryRestore::WorkingDirectoryRestore(const std::string& directory)
    : _restoreTo(current_directory()) {
    LOG_TRACE("CWD before changing: " << _restoreTo);
    if (!SetCurrentDirectoryW(utf8_to_utf16(directory).c_str())) {
        throw WindowsLastErrorException("Failed to change directory to: " + directory);
    }
    LOG_TRACE("CWD is now: " << current_directory());
}

WorkingDirectoryRestore::~WorkingDirectoryRestore() {
    // An unreadable old path leaves nothing to return to.
    if (_restoreTo.empty()) {
        return;
    }
    if (!SetCurrentDirectoryW(utf8_to_utf16(_restoreTo).c_str())) {
        LOG_ERROR("Failed to restore directory to " << _restoreTo << ". This is unexpected");
    } else {
        LOG_TRACE("Directory restored to: " << _restoreTo);
    }
}

}  // namespace common
}  // namespace zelvor
