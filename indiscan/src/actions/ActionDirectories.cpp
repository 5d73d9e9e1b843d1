#include "actions/ActionDirectories.hpp"

#include <boost/make_shared.hpp>

#include "InstallationPaths.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace action {

fs::path ActionDirectories::actions() {
    return common::InstallationPaths(fs::path()).actions();
}

fs::path ActionDirectories::detection(uint32_t detectionId) {
    return actions() / ("detection_" + std::to_string(detectionId));
}

ActionProgress::Ptr ActionDirectories::progress(uint32_t detectionId) {
    return boost::make_shared<ActionProgress>((detection(detectionId) / kProgressFile).string(),
                                              /*holdLock=*/true);
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
