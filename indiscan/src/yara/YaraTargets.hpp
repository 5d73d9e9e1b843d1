#pragma once

#include <string>

#include "Subprocess.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace yara {

// What a YARA question and a YARA action have in common about the scanner
// and its target.

// Starts a scanner command: in a process group of its own, ended with this
// run even when the run is killed as the scanner starts, its standard output
// (and with captureStderr its standard error) captured in captureDirectory
// (empty: the temporary directory).
common::Subprocess::Ptr start_scanner(const std::string& command, bool captureStderr,
                                      const std::string& captureDirectory = std::string());

// The first line of the scanner's standard error that is not empty, after
// logging every line as a warning.
std::string scanner_error_line(const std::string& stdErrFile);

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
