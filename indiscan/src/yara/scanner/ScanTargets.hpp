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

// Every running process but this one and its parent (which holds the rule
// text), each named by its id.
void scanProcesses(RuleScanner& scanner);

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
