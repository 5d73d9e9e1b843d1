#pragma once

#include <string>

namespace zelvor {
namespace platform {

// The path to give a file library (Boost, the standard streams) for a path the
// Windows code spells out: the path itself on Windows, the simulated host's
// file tree in this machine's windows flavour.
std::string file_library_path(const std::string& windowsPath);

}  // namespace platform
}  // namespace zelvor
