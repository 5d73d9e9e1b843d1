#include <boost/filesystem.hpp>
#include <cstdlib>
#include <string>

#include "Logging.hpp"
#include "ZelvorClient.hpp"

namespace zelvor {

namespace {

std::string clientDirectory() {
#if defined(ZELVOR_TEST_SEAMS)
    // Test builds only: end-to-end tests run the programs against their own
    // installation trees.
    const char* replacement = std::getenv("ZELVOR_TEST_CLIENT_DIR");
    if (replacement != nullptr && *replacement != '\0') {
        return replacement;
    }
#endif
    return ZELVOR_CLIENT_DIR;
}

}  // namespace

void ZelvorClient::maybeCheckInstallDir() {
    if (_installDir) {
        return;
    }
    LOG_DEBUG("Attempting to determine client directory");
    const boost::filesystem::path directory(clientDirectory());
    // Any kind of object will do; errors other than "not found" reach the caller.
    if (boost::filesystem::exists(directory)) {
        _installDir = PathPtr(new boost::filesystem::path(directory));
    } else {
        _installDir = PathPtr();
    }
}

}  // namespace zelvor
