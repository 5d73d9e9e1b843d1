#include "PlatformPath.hpp"

#include "SimulatedHost.hpp"

namespace zelvor {
namespace platform {

std::string file_library_path(const std::string& windowsPath) {
    return sim::host().files.hostPath(windowsPath);
}

}  // namespace platform
}  // namespace zelvor
