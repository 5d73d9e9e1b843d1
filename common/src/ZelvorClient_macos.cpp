/*
 * Settles the cached directory from one fixed path below the tool root, keeping the first answer
 * reached.
 */
#include <boost/filesystem.hpp>

#include "Logging.hpp"
#include "ToolRoot.hpp"
#include "ZelvorClient.hpp"

namespace zelvor {

void ZelvorClient::maybeCheckInstallDir() {
    if (_installDir) {
        return;
    }
    LOG_DEBUG("Attempting to determine client directory");
    const boost::filesystem::path directory(platform::tool_path("/Library/Zelvor/ZelvorClient/"));
    if (boost::filesystem::exists(directory)) {
        _installDir = PathPtr(new boost::filesystem::path(directory));
    } else {
        // The optional is now set around a null pointer, so absence is remembered too.
        _installDir = PathPtr();
    }
}

}  // namespace zelvor
