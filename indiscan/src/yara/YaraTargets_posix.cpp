/*
 * Gives the POSIX answers for starting a scan: the scanner program, a path quoted as one shell
 * word, and a target made absolute against the current directory. A target that is not there
 * yields false, not an exception, and leaves `resolved` untouched.
 */
#include <boost/filesystem/operations.hpp>

#include "Logging.hpp"
#include "ShellQuote.hpp"
#include "yara/YaraHandler.hpp"
#include "yara/YaraTargets.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

std::string scanner_program() {
    return YaraHandler::kScannerProgram;
}

std::string scanner_word(const std::string& path) {
    return common::shell_quote(path);
}

bool resolve_scan_target(const std::string& target, std::string& resolved) {
    const fs::path absolute = fs::absolute(target, fs::current_path());
    boost::system::error_code ec;
    if (!fs::exists(absolute, ec)) {
        LOG_WARN("User provided non-existant target '" << target
                                                       << "' treating this as a complete MISS");
        return false;
    }
    resolved = absolute.string();
    // "/data//" becomes "/data"; the size check stops "/" from being cut down to an empty path.
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    LOG_DEBUG("Resolved target '" << target << "' to '" << resolved << "'");
    return true;
}

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
