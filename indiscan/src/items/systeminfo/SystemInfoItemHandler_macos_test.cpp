// SystemInfoItem questions through the Sarvik program in the macos flavour,
// answered in the foreground from a fake sw_vers at its fixed path.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "MacPrograms_macos.hpp"

namespace fs = boost::filesystem;
using zelvor::testing::FakeTool;
using zelvor::testing::MacProgramsTest;
using zelvor::testing::QuestionSpec;

namespace {

// Gives the fixture a name of its own, under which these tests are listed.
class MacSystemInfoQuestions : public MacProgramsTest {};

// osbuild0 needs both OS and BuildNumber, hostname asks for a property without a fetch, and
// windows0 is false on a Mac and so gives no line.
const QuestionSpec kQuestion{{
                                 {"osbuild0", {{'B', '2', "Mac OS X"}, {'3', '0', "15G31"}}},
                                 {"hostname", {{'7', '0', "mac"}}},
                                 {"windows0", {{'B', '2', "Windows"}}},
                             },
                             {}};

}  // namespace

TEST_F(MacSystemInfoQuestions, TheSystemAndItsBuildFromOneSwVersRun) {
    const FakeTool swVers = guard().fakeTool("/usr/bin/sw_vers");
    // The name and version lines join to "Mac OS X 10.11.6", and the third gives "15G31".
    swVers.prints("ProductName:\tMac OS X\nProductVersion:\t10.11.6\nBuildVersion:\t15G31\n");
    const auto r = sensor("SystemInfoItem", kQuestion);
    EXPECT_EQ(
        "_H(osbuild0):SystemInfoItem: Mac OS X 10.11.6 15G31\n"
        "_U(hostname):Indicator Item Not Yet Implemented: Hostname\n",
        r.out);
    EXPECT_EQ("", r.err);
    // Three indicators share one item, so OS and BuildNumber are fetched once for the whole
    // question.
    EXPECT_EQ(1u, swVers.runs().size());
    EXPECT_TRUE(fs::is_empty(tree.jobs() / "Pending"));  // answered at once
}

TEST_F(MacSystemInfoQuestions, AFailingSwVersLeavesItsTermsSilent) {
    // Exit status 1 makes the printed name worthless: OS and BuildNumber become null, osbuild0 and
    // windows0 give no line, and hostname is still answered.
    guard().fakeTool("/usr/bin/sw_vers").prints("ProductName:\tMac OS X\n", 1);
    EXPECT_EQ("_U(hostname):Indicator Item Not Yet Implemented: Hostname\n",
              sensor("SystemInfoItem", kQuestion).out);
}
