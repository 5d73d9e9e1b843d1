#pragma once

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <map>
#include <string>

#include "FakeTool.hpp"
#include "MacHost.hpp"
#include "TempDir.hpp"

namespace zelvor {
namespace testing {

// A fresh macOS host for one test: reset on creation, with a tool root of its
// own whose usr/bin comes first on PATH (where otool is looked for) and a
// directory of its own for temporary files (the tools' captured output). On
// destruction the test fails for every child process it left behind, running
// or ended and not collected; then the host is reset and the tool root, PATH
// and the temporary directory are put back.
class MacHostGuard {
public:
    MacHostGuard();
    ~MacHostGuard();
    MacHostGuard(const MacHostGuard&) = delete;
    MacHostGuard& operator=(const MacHostGuard&) = delete;

    platform::macos::Host& host() const { return platform::macos::host(); }
    const boost::filesystem::path& toolRoot() const { return _toolRoot; }
    // A system path ("/usr/bin/sw_vers") as the programs find it.
    boost::filesystem::path underRoot(const std::string& systemPath) const;
    FakeTool fakeTool(const std::string& systemPath) const;

    // What a program the test starts needs to see this host: the tool root,
    // the description as the test has made it so far (saved now) and PATH.
    std::map<std::string, std::string> programEnvironment() const;

private:
    TempDir _dir;
    boost::filesystem::path _toolRoot;
    std::string _previousTempDirectory;
    bool _hadPath;
    std::string _previousPath;
};

// The base of the macos flavour's tests: one guard per test. Those that need
// the tool root skip themselves in builds without test seams
// (ZELVOR_SKIP_WITHOUT_TOOL_ROOT).
class MacHostTest : public ::testing::Test {
protected:
    platform::macos::Host& host() const { return _guard.host(); }
    const MacHostGuard& guard() const { return _guard; }

private:
    MacHostGuard _guard;
};

// Whether this build looks under a tool root at all (test seams).
bool tool_root_in_this_build();
#define ZELVOR_SKIP_WITHOUT_TOOL_ROOT()                \
    if (!::zelvor::testing::tool_root_in_this_build()) \
    GTEST_SKIP() << "needs a build with -DZELVOR_TEST_SEAMS=ON"

// Child processes of this process ("<pid> <state>"): those still running and
// those ended but not collected.
std::vector<std::string> children_left();

}  // namespace testing
}  // namespace zelvor
