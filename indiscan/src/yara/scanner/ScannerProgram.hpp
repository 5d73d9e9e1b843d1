#pragma once

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// The scanner's entry point after process set-up: compiles the rule file,
// scans, prints one "<rule> <target>" line per match on standard output as
// it is found and returns the exit status. 0: the scan completed (skipped
// entries, if any, listed on standard error after it). 1: bad command line,
// rules that do not compile, or a rule file, manifest or target that cannot
// be read; the first line on standard error gives the reason.
int scanner_main(int argc, char* argv[]);

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
