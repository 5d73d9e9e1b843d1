#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "HitLines.hpp"

struct YR_RULES;
struct YR_SCAN_CONTEXT;

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// Matches compiled rules against one target at a time and writes a
// "rule<blank>target" line to the sink for each matching rule as it is
// found. Targets that cannot be scanned are noted as skipped, with the
// reason, and the scan goes on. One scanner serves one thread.
class RuleScanner {
public:
    // `fastMode` stops looking for a string at its first match.
    RuleScanner(YR_RULES* rules, bool fastMode, LineSink& sink);
    ~RuleScanner();
    RuleScanner(const RuleScanner&) = delete;
    RuleScanner& operator=(const RuleScanner&) = delete;

    // An open regular file; its hits and skip are named `name`. A failed
    // write of a result line is thrown.
    void scanDescriptor(int descriptor, const std::string& name);
    // The memory of a running process; its hits are named by its id.
    void scanProcess(int pid);

    void skip(const std::string& name, const std::string& reason);
    // "<name>: <reason>" for each target not scanned, in order.
    const std::vector<std::string>& skipped() const { return _skipped; }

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
    std::vector<std::string> _skipped;
};

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
