#pragma once

#include <string>

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

// What a YARA question and a YARA action have in common about the scanner's
// target.

// The path target resolved against the current directory (the installation
// directory), without trailing separators (a path of separators only keeps
// its first). False, after the warning that treats it as a miss, when
// nothing exists there.
bool resolve_scan_target(const std::string& target, std::string& resolved);

// Writes the path of every live file, one per line, into the manifest at
// manifestPath. expensiveAllowed is handed to the file items that the
// listing makes.
void list_live_files(const std::string& manifestPath, bool expensiveAllowed);

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
