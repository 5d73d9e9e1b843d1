#pragma once

#include <sys/types.h>

namespace zelvor {
namespace common {

// For a forked child just before exec: arranges for it to be killed when
// the thread that started it ends, and tells whether the starter (its
// process id taken before the fork) is still its parent. False when the
// starter is already gone: the child then belongs to no one who will end
// it. Async-signal-safe.
bool end_with_starter(pid_t starter) noexcept;

}  // namespace common
}  // namespace zelvor
