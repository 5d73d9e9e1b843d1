#include <windows.h>

#include <vector>

#include "Encodings.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "WideText.hpp"
#include "Wow64Handler.hpp"
#include "yara/YaraTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

namespace {

bool isAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '\\' || path[0] == '/')) ||
           (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

// "C:\" names the drive's root; "C:" alone would name its current directory.
bool isDriveRoot(const std::string& path) {
    return path.size() == 3 && path[1] == ':' && path[2] == '\\';
}

std::string currentDirectory() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::vector<WCHAR> buffer(size + 1u, 0);
    const DWORD length =
        size == 0 ? 0 : ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length >= buffer.size()) {
        throw common::Exception("Could not read the current directory");
    }
    std::u16string units(buffer.begin(), buffer.begin() + length);
    return common::utf16_to_utf8(units.data(), units.size());
}

// Inside double quotes the interpreter still expands %NAME%, and a quote
// would end the word: such a path would name another file.
void refuseExpansion(const std::string& what, const std::string& path) {
    if (path.find('%') != std::string::npos) {
        throw common::Exception(what +
                                " cannot hold '%', which the command interpreter would "
                                "expand: " +
                                path);
    }
    if (path.find('"') != std::string::npos) {
        throw common::Exception(what + " cannot hold '\"': " + path);
    }
}

}  // namespace

std::string scanner_program() {
    bool is32Bit = false;
    {
        // Redirection is held off while the holder lives: it goes before
        // anything else runs.
        const common::Wow64Handler wow64;
        is32Bit = common::Wow64Handler::is32BitSystem();
    }
    return is32Bit ? "Tools\\Vantro\\yara32.exe" : "Tools\\Vantro\\yara64.exe";
}

std::string scanner_word(const std::string& path) {
    refuseExpansion("A path given to the scanner", path);
    // Backslashes that end the word would escape its closing quote for the
    // program's start-up code, so they are doubled.
    std::string word = "\"" + path;
    const std::size_t last = path.find_last_not_of('\\');
    word.append(path.size() - (last == std::string::npos ? 0 : last + 1), '\\');
    return word + "\"";
}

bool resolve_scan_target(const std::string& target, std::string& resolved) {
    refuseExpansion("Yara target", target);
    std::string full = isAbsolute(target) ? target : currentDirectory() + "\\" + target;
    if (::GetFileAttributesW(common::utf8_to_utf16(full).c_str()) == INVALID_FILE_ATTRIBUTES) {
        LOG_WARN("User provided non-existant target '" << target
                                                       << "' treating this as a complete MISS");
        return false;
    }
    while (full.size() > 1 && full.back() == '\\' && !isDriveRoot(full)) {
        full.pop_back();
    }
    resolved = full;
    LOG_DEBUG("Resolved target '" << target << "' to '" << resolved << "'");
    return true;
}

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
