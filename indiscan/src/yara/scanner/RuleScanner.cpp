/*
 * Drives one libyara scanner over files and process memory. Each scan sets the target's name, runs
 * the library, which calls back for each matching rule, and passes the result code to a common
 * last step. That step rethrows a failed write or notes the target as skipped. The name and the
 * pending write error are shared between callback and caller, so scans on one object must not
 * overlap.
 */
#include "RuleScanner.hpp"

#include <yara.h>

#include "Exception.hpp"
#include "YaraRules.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

void RuleScanner::ScannerDeleter::operator()(YR_SCAN_CONTEXT* scanner) const {
    yr_scanner_destroy(scanner);
}

RuleScanner::RuleScanner(YR_RULES* rules, bool fastMode, LineSink& sink) : _sink(sink) {
    YR_SCANNER* created = nullptr;
    const int result = yr_scanner_create(rules, &created);
    if (result != ERROR_SUCCESS) {
        throw common::Exception("Could not create a rule scanner: " + yaraErrorText(result));
    }
    _scanner.reset(created);
    // The library keeps `this` for its callbacks, so the object must stay at its address; copying
    // is deleted in the class.
    yr_scanner_set_callback(_scanner.get(), &RuleScanner::onMessage, this);
    yr_scanner_set_flags(_scanner.get(),
                         SCAN_FLAGS_REPORT_RULES_MATCHING | (fastMode ? SCAN_FLAGS_FAST_MODE : 0));
}

RuleScanner::~RuleScanner() = default;

int RuleScanner::onMessage(YR_SCAN_CONTEXT*, int message, void* messageData, void* userData) {
    if (message != CALLBACK_MSG_RULE_MATCHING) {
        // Module imports, console output of rules and match limits need no answer.
        return CALLBACK_CONTINUE;
    }
    RuleScanner& self = *static_cast<RuleScanner*>(userData);
    const YR_RULE* rule = static_cast<const YR_RULE*>(messageData);
    try {
        self._sink.writeLine(std::string(rule->identifier) + " " + self._target + "\n");
    } catch (...) {
        // Nothing may be thrown through the library.
        self._writeError = std::current_exception();
        // Stops the scan; the stored exception is thrown again once the library has returned.
        return CALLBACK_ERROR;
    }
    return CALLBACK_CONTINUE;
}

void RuleScanner::leaveOut(const std::vector<FileIdentity>& files) {
    _leftOut.insert(files.begin(), files.end());
}

void RuleScanner::limitEachScanTo(int seconds) {
    yr_scanner_set_timeout(_scanner.get(), seconds);
}

void RuleScanner::scanFile(int descriptor, const struct stat& status, const std::string& name) {
    // Status and descriptor must belong to the same file, as the decision rests on the status
    // alone.
    if (_leftOut.count(FileIdentity::of(status)) == 0) {
        scanDescriptor(descriptor, name);
    }
}

void RuleScanner::scanDescriptor(int descriptor, const std::string& name) {
    // Must be set before the scan, because hits are written while it runs.
    _target = escapeLineBreaks(name);
    finish(yr_scanner_scan_fd(_scanner.get(), descriptor), name);
}

void RuleScanner::scanProcess(int pid) {
    _target = std::to_string(pid);
    finish(yr_scanner_scan_proc(_scanner.get(), pid), _target);
}

void RuleScanner::finish(int result, const std::string& name) {
    // Looked at before the result code: a stopped callback also makes the scan fail, and the lost
    // line would otherwise pass for a skipped target. It is cleared so that a later scan does not
    // throw it again.
    if (_writeError) {
        std::exception_ptr error = _writeError;
        _writeError = nullptr;
        std::rethrow_exception(error);
    }
    if (result != ERROR_SUCCESS) {
        // Running out of time, memory or rule stack is the scanner's limit, so the scan counts as
        // incomplete; other errors are only noted.
        const bool ownLimit = result == ERROR_SCAN_TIMEOUT || result == ERROR_INSUFFICIENT_MEMORY ||
                              result == ERROR_EXEC_STACK_OVERFLOW;
        skip(name, yaraErrorText(result), ownLimit);
    }
}

void RuleScanner::skip(const std::string& name, const std::string& reason, bool ownLimit) {
    _skipped.push_back(escapeLineBreaks(name) + ": " + reason);
    // Only the first such skip finds the count at 0 and keeps its text; a second raises the count
    // to 2 and leaves the text alone.
    if (ownLimit && _leftOutForLimits++ == 0) {
        _firstLeftOutForLimits = _skipped.back();
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
