#pragma once

#include <functional>
#include <string>

namespace zelvor {
namespace common {

// How a program reports what ends its run: the version request, a usage
// error (the program's own usage text) and any other error.
struct ProgramOutcomeStyle {
    std::function<void(const std::string& usageMessage)> printUsage;
    int usageExitStatus = 1;
    // Whether a usage error is logged at warning level before the usage text.
    bool logUsageErrors = false;
    // Turns an error text into what follows "Internal Error: " on standard output.
    std::function<std::string(const std::string&)> internalErrorText;
};

// Runs a program's body and turns what leaves it into output and an exit
// status: VersionRequested prints the version (0), UsageException the usage
// text, any other std::exception "Internal Error: " and its text (1), anything
// else "Unknown internal error" (1).
int run_program(const std::function<int()>& body, const ProgramOutcomeStyle& style);

}  // namespace common
}  // namespace zelvor
