#pragma once

#include <string>

#include "RuleScanner.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// The named target: a regular file, or a directory whose regular files are
// scanned at every depth. Links are followed for the target itself only; no
// link met below it is, so loops end. Pseudo file systems mounted below the
// target are left out. Throws common::Exception when the target cannot be
// opened.
void scanTree(RuleScanner& scanner, const std::string& target);

// Every regular file named in the manifest, one path per line. Throws
// common::Exception when the manifest cannot be read.
void scanManifest(RuleScanner& scanner, const std::string& manifest);

// The time one process's memory may take; a process that takes longer is
// left out for the scanner's limits.
const int kProcessScanSeconds = 10;

// Every running process, each named by its id, but those that hold the rule
// text: this one, its parent, and every process running the installation's
// own sensor or scanner program (beside this one in the tools directory).
void scanProcesses(RuleScanner& scanner);

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
