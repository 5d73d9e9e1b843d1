// The macOS system information item: the operating system and its build
// from one run of sw_vers, a fake at its fixed path under the test's tool
// root.
#include "items/systeminfo/SystemInfoItem_macos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "MacHostGuard.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::FakeTool;
using zelvor::testing::LogCapture;
using zelvor::testing::MacHostTest;

namespace {

// The tab after each colon belongs to the value until it is trimmed.
const char* const kUsual =
    "ProductName:\tMac OS X\nProductVersion:\t10.11.6\nBuildVersion:\t15G31\n";

// sw_vers at its fixed path under the tool root.
class MacSystemInfo : public MacHostTest {
protected:
    // Placed in SetUp so that the check comes before any test body touches the fake tool.
    void SetUp() override { ZELVOR_SKIP_WITHOUT_TOOL_ROOT(); }
};

}  // namespace

// Each row feeds one output and exit status to the fake and checks the two properties, the hit
// text and the log together.
TEST_F(MacSystemInfo, SwVersGivesTheSystemAndItsBuildByLinePosition) {
    // Null for os and build stands for a failed run, where both properties are null. An empty
    // build is different: the run succeeded and the value is an empty text.
    const struct {
        const char* name;
        std::string output;
        int status;
        const char* os;     // null: null
        const char* build;  // null: null
        const char* warning;
    } cases[] = {
        {"usual", kUsual, 0, "Mac OS X 10.11.6", "15G31", nullptr},
        {"no colon in the name line", "Mac OS X\nProductVersion:\t10.11.6\nBuildVersion:\t15G31\n",
         0, "Mac OS 10.11.6", "15G31", nullptr},
        {"no colon in the version line", "ProductName:\tMac OS X\n10.11.6\nBuildVersion:\t15G31\n",
         0, "Mac OS X ", "15G31", nullptr},
        {"no colon in the build line", "ProductName:\tMac OS X\nProductVersion:\t10.11.6\n15G31\n",
         0, "Mac OS X 10.11.6", "", nullptr},
        {"empty build", "ProductName:\tMac OS X\nProductVersion:\t10.11.6\nBuildVersion:\t\n", 0,
         "Mac OS X 10.11.6", "", nullptr},
        {"names not looked at, first colon only, blanks and CR trimmed",
         "a:  macOS: Server \r\nb:10.15\r\nc: 19H2 \r\nd: more\n", 0, "macOS: Server 10.15", "19H2",
         nullptr},
        {"no output", "", 0, "Mac OS ", "", nullptr},
        {"failure", kUsual, 1, nullptr, nullptr,
         "Caught Excepiton on sw_vers: sw_vers failed to execute"},
    };
    // A colon missing from one line affects that line alone. Without one in the version line the
    // name is kept and the version is empty, which leaves "Mac OS X " with its trailing blank;
    // without any output the default name gives "Mac OS ".
    for (const auto& c : cases) {
        const FakeTool swVers = guard().fakeTool("/usr/bin/sw_vers");
        swVers.prints(c.output, c.status);
        MacSystemInfoItem item;
        LogCapture log(Poco::Message::PRIO_WARNING);
        // Goes through the property rather than calling fetchSwVers, so the binding made in the
        // constructor is tested as well.
        item.OS->maybeFetch();
        // Finds BuildNumber already set by the fetch above, which the run count at the end of the
        // loop confirms.
        item.BuildNumber->maybeFetch();
        // A failed run must count as fetched too, otherwise each later term would start the tool
        // again.
        ASSERT_TRUE(item.OS->isSet() && item.BuildNumber->isSet()) << c.name;
        if (c.os) {
            ASSERT_FALSE(item.OS->isNull()) << c.name;
            EXPECT_EQ(c.os, item.OS->value()) << c.name;
            ASSERT_FALSE(item.BuildNumber->isNull()) << c.name;
            EXPECT_EQ(c.build, item.BuildNumber->value()) << c.name;
            // An empty build still gets its separating blank, so the text then ends in one.
            EXPECT_EQ(std::string("SystemInfoItem: ") + c.os + " " + c.build, item.toStr());
        } else {
            EXPECT_TRUE(item.OS->isNull()) << c.name;
            EXPECT_TRUE(item.BuildNumber->isNull()) << c.name;
            // Null values are left out together with their blanks, and just the prefix remains.
            EXPECT_EQ("SystemInfoItem: ", item.toStr());
        }
        // A null warning means an empty log. It is tested first because a string cannot be built
        // from a null pointer.
        EXPECT_EQ(c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{},
                  log.messages())
            << c.name;
        // One run gave both, without arguments.
        EXPECT_EQ(std::vector<std::vector<std::string>>{{}}, swVers.runs()) << c.name;
    }
}

// No fake is installed here, so there is nothing to start at the tool's path.
TEST_F(MacSystemInfo, WithoutSwVersBothAreNull) {
    MacSystemInfoItem item;
    LogCapture log(Poco::Message::PRIO_WARNING);
    // Only BuildNumber is fetched, yet OS must be null as well, since the shared fetch settles
    // both before it starts the tool.
    item.BuildNumber->maybeFetch();
    EXPECT_TRUE(item.OS->isNull());
    EXPECT_TRUE(item.BuildNumber->isNull());
    // The program that cannot be started ends with 127, as a missing command.
    EXPECT_EQ(std::vector<std::string>{"Caught Excepiton on sw_vers: sw_vers failed to execute"},
              log.messages());
}
