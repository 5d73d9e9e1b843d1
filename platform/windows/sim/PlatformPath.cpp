/*
 * Maps Windows paths to host paths through the simulated host's files, and converts Boost paths to
 * and from wide text.
 */
#include "PlatformPath.hpp"

#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {

std::string file_library_path(const std::string& windowsPath) {
    return sim::host().files.hostPath(windowsPath);
}

std::wstring wide_path(const boost::filesystem::path& path) {
    return sim::widen(path.string());
}

boost::filesystem::path path_from_wide(const std::wstring& path) {
    return sim::narrow(path);
}

}  // namespace platform
}  // namespace zelvor
