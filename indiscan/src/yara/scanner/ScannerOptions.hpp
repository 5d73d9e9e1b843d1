#pragma once

#include <string>
#include <vector>

namespace zelvor {
namespace indiscan {
namespace yarascanner {

enum class ScanMode {
    Tree,       // -r: a file, or a directory at every depth
    Processes,  // -P: the running processes
    Manifest,   // -M: the files a manifest names
};

struct ScannerOptions {
    bool fastMode = false;  // -f
    ScanMode mode = ScanMode::Tree;
    std::string ruleFile;
    std::string target;    // Tree only
    std::string manifest;  // Manifest only
};

// Reads the arguments after the program name; throws common::UsageException
// naming what is wrong.
ScannerOptions parseScannerOptions(const std::vector<std::string>& arguments);

// The usage text that follows a usage error.
std::string scannerUsage();

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
