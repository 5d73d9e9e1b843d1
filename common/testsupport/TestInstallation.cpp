/*
 * Redirects the installation directory through an environment variable, which started programs
 * inherit, and restores its earlier state afterwards.
 */
#include "TestInstallation.hpp"

#include <stdlib.h>

namespace zelvor {
namespace testing {

namespace {

const char kSeam[] = "ZELVOR_TEST_CLIENT_DIR";

}  // namespace

bool installationSeamBuilt() {
#if defined(ZELVOR_TEST_SEAMS)
    return true;
#else
    return false;
#endif
}

ScopedInstallation::ScopedInstallation(const boost::filesystem::path& root)
    : _hadPrevious(::getenv(kSeam) != nullptr) {
    if (_hadPrevious) {
        // Copied, because the setenv below may invalidate the pointer from getenv.
        _previous = ::getenv(kSeam);
    }
    ::setenv(kSeam, (root.string() + "/").c_str(), 1);
}

ScopedInstallation::~ScopedInstallation() {
    if (_hadPrevious) {
        ::setenv(kSeam, _previous.c_str(), 1);
    } else {
        ::unsetenv(kSeam);
    }
}

}  // namespace testing
}  // namespace zelvor
