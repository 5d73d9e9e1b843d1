#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

namespace zelvor {
namespace testing {

// The installation directory the programs and the code under test look for
// the agent in. Every test process starts with one of its own, empty, made
// at start-up and removed at its end (OwnInstallation.cpp, built into every
// test program): no test reads or writes a real installation. It works
// through the installation-directory seam, so without it (a build without
// -DZELVOR_TEST_SEAMS=ON) a test whose code looks for the installation is
// skipped (REQUIRE_INSTALLATION_SEAM).

// Whether the build has the seam, so the directory can be chosen.
bool installationSeamBuilt();

// Points the installation directory at `root` (for code under test that
// has not looked it up yet, and for the programs started) until the object
// goes; then the one before is back.
class ScopedInstallation {
public:
    explicit ScopedInstallation(const boost::filesystem::path& root);
    ~ScopedInstallation();
    ScopedInstallation(const ScopedInstallation&) = delete;
    ScopedInstallation& operator=(const ScopedInstallation&) = delete;

private:
    bool _hadPrevious;
    std::string _previous;
};

}  // namespace testing
}  // namespace zelvor

// Skips the test when its installation directory cannot be chosen: its code
// would otherwise look into the real installation.
#define REQUIRE_INSTALLATION_SEAM()                                                  \
    do {                                                                             \
        if (!zelvor::testing::installationSeamBuilt()) {                             \
            GTEST_SKIP() << "needs a build with -DZELVOR_TEST_SEAMS=ON, which lets " \
                            "the test choose the installation directory";            \
        }                                                                            \
    } while (false)
