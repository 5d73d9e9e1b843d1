#pragma once

#include <string>

namespace zelvor {
namespace platform {

// Where a fixed system path of macOS ("/usr/sbin/lsof", "/usr/bin/sw_vers",
// "/Library/Zelvor/ZelvorClient/") is found: the path itself on macOS; in this
// machine's macos flavour the same path under the tool root a test chose
// (test builds only).
std::string tool_path(const std::string& systemPath);

}  // namespace platform
}  // namespace zelvor
