#pragma once
// The Linux process trees behind simulated processes. A job reaches every
// process its members started, however deep and whatever process group or
// session they moved to, except those started with breakaway: their
// intermediate process carries a name of its own, and the walk does not go
// below it.

#include <sys/types.h>

#include <vector>

namespace zelvor {
namespace platform {
namespace sim {

// The name (as /proc shows it) of the intermediate process of a child
// created with CREATE_BREAKAWAY_FROM_JOB.
extern const char* const kBreakawayName;

// Makes the calling process the one that adopts the orphans of its tree, so
// a process whose parent ended stays below the intermediate that started it.
void adopt_orphans();

// The descendants of `root` as /proc shows them now, parents before their
// children; subtrees of breakaway intermediates are left out unless
// `throughBreakaways`.
std::vector<pid_t> descendants(pid_t root, bool throughBreakaways);

// Ends `root` with everything below it: each process is stopped as it is
// found, so none starts another unseen, then all are killed. Its process
// group goes too, for what left the tree and stayed in the group.
void end_tree(pid_t root, bool throughBreakaways);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
