#pragma once

#include <string>

namespace zelvor {
namespace platform {

// The macos flavour's tool root: the directory that stands for "/" when the
// fixed system paths are looked up ("" for "/" itself). Only test builds
// (ZELVOR_TEST_SEAMS) look under it; elsewhere the system paths stand.
void set_tool_root(const std::string& directory);

}  // namespace platform
}  // namespace zelvor
