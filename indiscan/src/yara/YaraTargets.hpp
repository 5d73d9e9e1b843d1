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

// The program a scanner command begins with: the tools directory's "yara" on
// POSIX systems; on Windows "yara32.exe", or "yara64.exe" for this 32-bit
// build on 64-bit Windows.
std::string scanner_program();

// A path as one word of a scanner command, which the platform's command
// interpreter hands on as it is. Raises common::Exception for a path the
// interpreter would change (on Windows one holding '%' or '"').
std::string scanner_word(const std::string& path);

// The path target resolved against the current directory (the installation
// directory), without trailing separators (a path of separators only keeps
// its first; a Windows drive's root keeps its own). False, after the
// warning that treats it as a miss, when nothing exists there. On Windows a
// target holding '%' raises common::Exception: the interpreter would expand it.
bool resolve_scan_target(const std::string& target, std::string& resolved);

// Writes the path of every live file, one per line, into the manifest at
// manifestPath. expensiveAllowed is handed to the file items that the
// listing makes.
void list_live_files(const std::string& manifestPath, bool expensiveAllowed);

}  // namespace yara
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
