#pragma once

#include <functional>

namespace zelvor {
namespace testing {

// Runs `body` in a forked child in which root no longer overrides file
// permissions (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH dropped), so a test
// running as root can meet a file it may not read. Returns the child's exit
// status (the body's result), or -1 when the child did not exit normally.
// Also fine for an unprivileged caller, which has neither capability.
int runWithoutFileAccessOverride(const std::function<int()>& body);

}  // namespace testing
}  // namespace zelvor
