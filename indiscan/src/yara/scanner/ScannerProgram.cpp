#include "ScannerProgram.hpp"

#include <unistd.h>

#include <iostream>

#include "CommandLineExceptions.hpp"
#include "RuleScanner.hpp"
#include "ScanTargets.hpp"
#include "ScannerOptions.hpp"
#include "YaraRules.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

const int kFailed = 1;

int scan(const ScannerOptions& options) {
    const YaraLibrary library;
    const CompiledRules compiled = compileRuleFile(options.ruleFile);
    for (const std::string& warning : compiled.warnings) {
        std::cerr << warning << "\n";
    }
    DescriptorLineSink sink(STDOUT_FILENO);
    // One scanning thread, walking and scanning in turn: bench/yara_scan_bench.sh
    // finds it level with the system's yara at one thread, and more threads would
    // take more of the endpoint's cores for the same work.
    RuleScanner scanner(compiled.rules.get(), options.fastMode, sink);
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
    for (const std::string& skipped : scanner.skipped()) {
        std::cerr << "Skipped " << skipped << "\n";
    }
    return 0;
}

}  // namespace

int scanner_main(int argc, char* argv[]) {
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return scan(parseScannerOptions(arguments));
    } catch (const common::UsageException& e) {
        std::cerr << "Usage Error: " << e.what() << "\n\n" << scannerUsage();
    } catch (const RuleCompileError& e) {
        for (const std::string& line : e.lines()) {
            std::cerr << line << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return kFailed;
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
