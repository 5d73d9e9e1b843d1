#pragma once

namespace zelvor {
namespace platform {

// Test builds: code that keeps platform resources for the whole process (a
// module it never frees, a context it never releases) names how to forget
// them, so each test starts as a new process would and is not failed for
// them as a leak. A function given twice is kept once.
void on_process_state_reset(void (*forget)());
// Runs every function given, the last given first (the guard of the
// simulated host does, before and after each test).
void reset_process_state();

}  // namespace platform
}  // namespace zelvor
