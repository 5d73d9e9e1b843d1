#pragma once

#include <sys/stat.h>

#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FileIdentity.hpp"
#include "HitLines.hpp"

struct YR_RULES;
struct YR_SCAN_CONTEXT;

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// Matches compiled rules against one target at a time and writes a
// "rule<blank>target" line to the sink for each matching rule as it is
// found. Targets that cannot be scanned are noted as skipped, with the
// reason, and the scan goes on; those left out for the scanner's own limits
// (descriptors, memory, time) make the scan incomplete. One scanner serves
// one thread.
class RuleScanner {
public:
    // `fastMode` stops looking for a string at its first match.
    RuleScanner(YR_RULES* rules, bool fastMode, LineSink& sink);
    ~RuleScanner();
    RuleScanner(const RuleScanner&) = delete;
    RuleScanner& operator=(const RuleScanner&) = delete;

    // Files never scanned: those the rules were compiled from, which hold
    // the rules' own strings.
    void leaveOut(const std::vector<FileIdentity>& files);
    // Each later scan ends after this many seconds (0: no limit), noted as
    // left out for a limit.
    void limitEachScanTo(int seconds);

    // An open regular file whose status is `status`, unless it is left out;
    // its hits and skip are named `name`. A failed write of a result line
    // is thrown.
    void scanFile(int descriptor, const struct stat& status, const std::string& name);
    // The same for a file whose status is not at hand: nothing is left out.
    void scanDescriptor(int descriptor, const std::string& name);
    // The memory of a running process; its hits are named by its id.
    void scanProcess(int pid);

    // A target not scanned; `ownLimit` when the scanner's own limits kept it
    // out, which makes the scan incomplete.
    void skip(const std::string& name, const std::string& reason, bool ownLimit = false);
    // "<name>: <reason>" for each target not scanned, in order.
    const std::vector<std::string>& skipped() const { return _skipped; }
    // How many of them were left out for the scanner's own limits, and the
    // first of those.
    size_t leftOutForLimits() const { return _leftOutForLimits; }
    const std::string& firstLeftOutForLimits() const { return _firstLeftOutForLimits; }

private:
    struct ScannerDeleter {
        void operator()(YR_SCAN_CONTEXT* scanner) const;
    };

    static int onMessage(YR_SCAN_CONTEXT* context, int message, void* messageData, void* userData);
    void finish(int result, const std::string& name);

    std::unique_ptr<YR_SCAN_CONTEXT, ScannerDeleter> _scanner;
    LineSink& _sink;
    std::string _target;  // the current target as the result lines name it
    std::exception_ptr _writeError;
    std::set<FileIdentity> _leftOut;
    std::vector<std::string> _skipped;
    size_t _leftOutForLimits = 0;
    std::string _firstLeftOutForLimits;
};

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
