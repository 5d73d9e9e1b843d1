#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "LogCapture.hpp"
#include "TempDir.hpp"
#include "ToolRootSetting.hpp"
#include "ZelvorClient.hpp"

using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;

// Runs in a process of its own (as every test under ctest): the directory is
// looked up once per process, by the first call.
TEST(MacInstallationDirectory, IsLookedUpOnceUnderTheFixedPath) {
    TempDir root;
    zelvor::platform::set_tool_root(root.str());
    LogCapture log;
    EXPECT_FALSE(zelvor::ZelvorClient::installationDir());
    boost::filesystem::create_directories(root / "Library/Zelvor/ZelvorClient");
    EXPECT_FALSE(zelvor::ZelvorClient::installationDir()) << "created later: still none";
    EXPECT_EQ(1u, log.count("Attempting to determine client directory"));
    zelvor::platform::set_tool_root("");
}
