/*
 * Turns the argument list into checked scanner options, or throws a UsageException that names the
 * first problem found. One pass sorts arguments into options and file names, so the two may be
 * mixed in any order. How many file names are right depends on the mode, so they are counted only
 * after the pass.
 */
#include "ScannerOptions.hpp"

#include "CommandLineExceptions.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

// Repeating the same mode is accepted, so "-r -r" works, while "-r -P" throws. `modeSet` is needed
// because the mode field alone cannot show whether an option chose it.
void setMode(ScannerOptions& options, bool& modeSet, ScanMode mode) {
    if (modeSet && options.mode != mode) {
        throw common::UsageException("Only one of -r, -P and -M may be given");
    }
    options.mode = mode;
    modeSet = true;
}

}  // namespace

ScannerOptions parseScannerOptions(const std::vector<std::string>& arguments) {
    ScannerOptions options;
    bool modeSet = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-f") {
            options.fastMode = true;
        } else if (argument == "-r") {
            setMode(options, modeSet, ScanMode::Tree);
        } else if (argument == "-P") {
            setMode(options, modeSet, ScanMode::Processes);
        } else if (argument == "-M") {
            // setMode would accept a repeated -M, but a second manifest would replace the first,
            // so it is refused here.
            if (modeSet && options.mode == ScanMode::Manifest) {
                throw common::UsageException("Only one of -r, -P and -M may be given");
            }
            setMode(options, modeSet, ScanMode::Manifest);
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                throw common::UsageException("-M needs a manifest");
            }
            // Steps over the manifest so that the loop does not take it for a rule file. The word
            // is used as it stands, even when it begins with "-".
            options.manifest = arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" does not come here; it is kept as a file name.
            throw common::UsageException("Unknown option: " + argument);
        } else if (argument.empty()) {
            throw common::UsageException("Empty file argument");
        } else {
            files.push_back(argument);
        }
    }
    if (!modeSet) {
        throw common::UsageException("One of -r, -P and -M is needed");
    }
    // A tree scan needs a rule file and a target, the other modes only a rule file. "-r rules" has
    // 1 of 2 and lacks a target; "-P rules extra" has 2 for 1, and files[1], "extra", is reported.
    const size_t wanted = options.mode == ScanMode::Tree ? 2 : 1;
    if (files.empty()) {
        throw common::UsageException("No rule file given");
    }
    if (files.size() < wanted) {
        throw common::UsageException("No target given");
    }
    if (files.size() > wanted) {
        throw common::UsageException("Unexpected argument: " + files[wanted]);
    }
    // The counts above make these indexes valid: files[0] exists in each mode, files[1] in Tree
    // mode.
    options.ruleFile = files[0];
    if (options.mode == ScanMode::Tree) {
        options.target = files[1];
    }
    return options;
}

std::string scannerUsage() {
    return "Usage: yara [-f] -r <rule file> <target>\n"
           "       yara [-f] -P <rule file>\n"
           "       yara [-f] -M <manifest> <rule file>\n"
           "  -r  scan a file, or the regular files of a directory at every depth\n"
           "  -P  scan the memory of the running processes (not this one or its parent)\n"
           "  -M  scan the files named in the manifest, one path per line\n"
           "  -f  fast matching: each string is looked for until its first match\n"
           "Prints \"<rule> <target>\" for each match; exits 0 when the scan completed.\n";
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
