#include "ScannerProgram.hpp"

#include <unistd.h>

#include <iostream>

#include "CommandLineExceptions.hpp"
#include "RuleScanner.hpp"
#include "ScanTargets.hpp"
#include "ScannerOptions.hpp"
#include "YaraRules.hpp"
#include "yara/ScannerExit.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

using sensor::yara::kScanCompleted;
using sensor::yara::kScanFailed;
using sensor::yara::kScanIncomplete;

// Compile warnings go out after what matters more, so that the first line
// on standard error says why a scan failed or is incomplete.
class Diagnostics {
public:
    ~Diagnostics() {
        for (const std::string& warning : warnings) {
            std::cerr << warning << "\n";
        }
    }
    std::vector<std::string> warnings;
};

int scan(const ScannerOptions& options, Diagnostics& diagnostics) {
    const YaraLibrary library;
    const CompiledRules compiled = compileRuleFile(options.ruleFile);
    diagnostics.warnings = compiled.warnings;
    DescriptorLineSink sink(STDOUT_FILENO);
    // One scanning thread, walking and scanning in turn: bench/yara_scan_bench.sh
    // finds it level with the system's yara at one thread, and more threads would
    // take more of the endpoint's cores for the same work.
    RuleScanner scanner(compiled.rules.get(), options.fastMode, sink);
    // The rule files hold the rules' own strings: a target that holds them
    // would always match itself.
    scanner.leaveOut(compiled.sources);
    switch (options.mode) {
        case ScanMode::Tree:
            scanTree(scanner, options.target);
            break;
        case ScanMode::Processes:
            scanProcesses(scanner);
            break;
        case ScanMode::Manifest:
            scanManifest(scanner, options.manifest);
            break;
    }
    // Only now: a scan stopped early names none.
    const size_t leftOut = scanner.leftOutForLimits();
    if (leftOut > 0) {
        std::cerr << "Incomplete scan: " << leftOut << (leftOut == 1 ? " entry" : " entries")
                  << " left out for the scanner's own limits, first "
                  << scanner.firstLeftOutForLimits() << "\n";
    }
    for (const std::string& skipped : scanner.skipped()) {
        std::cerr << "Skipped " << skipped << "\n";
    }
    return leftOut > 0 ? kScanIncomplete : kScanCompleted;
}

}  // namespace

int scanner_main(int argc, char* argv[]) {
    Diagnostics diagnostics;
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return scan(parseScannerOptions(arguments), diagnostics);
    } catch (const common::UsageException& e) {
        std::cerr << "Usage Error: " << e.what() << "\n\n" << scannerUsage();
    } catch (const RuleCompileError& e) {
        for (const std::string& line : e.lines()) {
            std::cerr << line << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return kScanFailed;
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
