#pragma once

namespace zelvor {
namespace common {

// For a forked child just before exec: leaves it no descriptor but its
// standard input, output and error. Async-signal-safe.
void close_inherited_descriptors() noexcept;

// The fallback of close_inherited_descriptors for kernels without
// close_range: marks every descriptor above 2 that /proc/self/fd lists as
// close-on-exec. False when /proc/self/fd cannot be read. Async-signal-safe.
bool mark_inherited_descriptors_cloexec() noexcept;

// The last resort: closes every descriptor from 3 up to the open-file limit.
// Async-signal-safe.
void close_descriptors_up_to_limit() noexcept;

}  // namespace common
}  // namespace zelvor
