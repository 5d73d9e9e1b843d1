#pragma once

namespace zelvor {

// Part of every work hash, so results of one version are never reused by another.
inline constexpr const char* kVersion = "2.5.2.36";

}  // namespace zelvor
