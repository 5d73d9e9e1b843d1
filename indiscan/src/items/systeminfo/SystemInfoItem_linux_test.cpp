// The Linux system information item: where its operating system text comes
// from, and what it reports for everything else.
#include "items/systeminfo/SystemInfoItem_linux.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "ProgramRunner.hpp"
#include "ShellQuote.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::common::shell_quote;
using zelvor::common::TempFile;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicator;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;

namespace {

// Only the description counts: it gives "Ubuntu 14.04.3 LTS", without the quotes.
const char* const kUbuntu = "DISTRIB_ID=Ubuntu\nDISTRIB_DESCRIPTION=\"Ubuntu 14.04.3 LTS\"\n";
// Parsed to "CentOS 6.5 (Final)", the word "release" being dropped.
const char* const kCentOs = "CentOS release 6.5 (Final)\n";

// Release files and uname of the test's own; uname's capture files go there
// too.
class LinuxSystemInfoItemTest : public ::testing::Test {
protected:
    // Must run before any uname call, since the capture files are made in the default directory.
    void SetUp() override { TempFile::setDefaultDirectory(dir.str()); }
    void TearDown() override { TempFile::setDefaultDirectory("."); }

    // Sources in the test directory. The uname command notes each run.
    LinuxSystemInfoItem::Sources sources(const std::string& unameBody) const {
        // Starts from the host's own sources. The two paths and the command are replaced below,
        // while the timeout keeps its default unless a test changes it.
        LinuxSystemInfoItem::Sources sources;
        sources.lsbRelease = (dir / "lsb-release").string();
        sources.redhatRelease = (dir / "redhat-release").string();
        // The note is written before the body runs, so a uname that fails or hangs is counted as
        // well. The path is quoted because the whole text goes through a shell.
        sources.unameCommand =
            "echo run >> " + shell_quote((dir / "uname-runs").string()) + "; " + unameBody;
        return sources;
    }

    // The first run creates the file, so a missing file means uname was not run. Two runs leave
    // "run\nrun\n", which counts as 2.
    unsigned unameRuns() const {
        if (!fs::exists(dir / "uname-runs")) {
            return 0;
        }
        const std::string runs = readFile(dir / "uname-runs");
        return static_cast<unsigned>(std::count(runs.begin(), runs.end(), '\n'));
    }

    TempDir dir;
};

}  // namespace

// The first check asks the real uname and can fix just the prefix and the missing newline; the
// scripted commands then pin the exact trimming.
TEST_F(LinuxSystemInfoItemTest, UnameGivesItsTrimmedOutput) {
    const std::string real = SystemInfoItem::getUnixUnameRS();
    EXPECT_EQ(0u, real.find("Linux ")) << real;
    EXPECT_EQ(std::string::npos, real.find('\n')) << real;

    // Leading blanks, the trailing blank and both newlines go, and the blank inside stays.
    EXPECT_EQ("Linux 3.13.0-24-generic",
              SystemInfoItem::getUnixUnameRS("printf '  Linux 3.13.0-24-generic \\n\\n'"));
    // No output with exit status 0 is an empty text, not an error; fetchOS relies on this to fall
    // back to plain "Linux".
    EXPECT_EQ("", SystemInfoItem::getUnixUnameRS("true"));
    // Its capture files are gone.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(LinuxSystemInfoItemTest, UnameFailuresRaise) {
    // The exit status decides: the command prints a plausible text first, yet status 3 makes the
    // call raise.
    EXPECT_EQ("uname failed to execute",
              errorOf([] { SystemInfoItem::getUnixUnameRS("echo Linux 4.0; exit 3"); }));
    // A missing command is reported by the shell through its exit status, so it raises the same
    // error. The redirection keeps the shell's own complaint out of the test output.
    EXPECT_EQ("uname failed to execute", errorOf([] {
                  SystemInfoItem::getUnixUnameRS("no-such-uname-here -rs 2>/dev/null");
              }));

    // A uname that hangs is ended, with whatever it started.
    const std::string pidFile = (dir / "pid").string();
    // The subshell starts sleep in the background, notes its process id and waits. With a limit of
    // one second the call must raise, and the sleep, a grandchild, must end along with the shell.
    EXPECT_EQ("Process did not complete in time", errorOf([&] {
                  SystemInfoItem::getUnixUnameRS(
                      "(sleep 60 & echo $! > " + shell_quote(pidFile) + "; wait)", 1);
              }));
    // Without the id there is no process to look for, so the test stops here.
    ASSERT_TRUE(fs::exists(pidFile));
    // Cuts the newline that echo added, as the id becomes part of a path.
    const std::string pid = readFile(pidFile).substr(0, readFile(pidFile).find('\n'));
    // Polled, because a killed process may take a moment to disappear. Gone from /proc or left as
    // a zombie both count as ended, since reaping an orphan is up to its new parent.
    EXPECT_TRUE(waitFor([&] {
        const fs::path stat = fs::path("/proc") / pid / "stat";
        if (!fs::exists(stat)) {
            return true;
        }
        const std::string line = readFile(stat);
        // The state letter follows the command name, which stands in parentheses and may itself
        // hold some, hence the search from the end. In "1234 (sleep) Z 1" the last ')' is at 11
        // and the state at 13.
        const size_t close = line.rfind(')');
        // npos is ruled out first, since adding 2 to it would wrap round to a small index.
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }));
}

// Walks the fallback chain of fetchOS. Each row gives the sources, then the resulting text, the
// number of uname runs and the exact warnings, so a row also shows which sources were left alone.
TEST_F(LinuxSystemInfoItemTest, OperatingSystemFromTheFirstSourceThatGivesOne) {
    const std::string uname = "Linux 3.13.0-24-generic";
    // In the third row lsb-release exists but has no description. The parser throws,
    // redhat-release is skipped although it is readable, and uname supplies the text after one
    // warning. An empty description takes the same way without a warning.
    const struct {
        const char* name;
        const char* lsb;     // null: no such file
        const char* redhat;  // null: no such file
        std::string unameBody;
        std::string os;
        unsigned unameRuns;
        std::vector<std::string> warnings;
    } cases[] = {
        {"lsb first", kUbuntu, kCentOs, "echo " + uname, "Linux Ubuntu 14.04.3 LTS", 0, {}},
        {"redhat next", nullptr, kCentOs, "echo " + uname, "Linux CentOS 6.5 (Final)", 0, {}},
        {"unparsable lsb does not lead to redhat",
         "DISTRIB_ID=Ubuntu\n",
         kCentOs,
         "echo " + uname,
         "Linux " + uname,
         1,
         {"Caught release parsign exception. Will use uname fallback"}},
        {"empty description",
         "DISTRIB_DESCRIPTION=\"\"\n",
         kCentOs,
         "echo " + uname,
         "Linux " + uname,
         1,
         {}},
        {"single-word redhat",
         nullptr,
         "CentOS\n",
         "echo " + uname,
         "Linux " + uname,
         1,
         {"Regex didn't match line: CentOS",
          "Caught release parsign exception. Will use uname fallback"}},
        {"no release file", nullptr, nullptr, "echo " + uname, "Linux " + uname, 1, {}},
        {"uname fails too",
         "DISTRIB_ID=Ubuntu\n",
         nullptr,
         "exit 1",
         "Linux",
         1,
         {"Caught release parsign exception. Will use uname fallback",
          "Caught Excepiton on uname: uname failed to execute"}},
        {"uname prints nothing", nullptr, nullptr, "true", "Linux", 1, {}},
    };
    // The rows share one directory, so the files of the previous row are removed first. Removing a
    // file that is not there is no error.
    for (const auto& c : cases) {
        fs::remove(dir / "lsb-release");
        fs::remove(dir / "redhat-release");
        fs::remove(dir / "uname-runs");
        if (c.lsb != nullptr) {
            writeFile(dir / "lsb-release", c.lsb);
        }
        if (c.redhat != nullptr) {
            writeFile(dir / "redhat-release", c.redhat);
        }
        // A new item per row, so that no value or state carries over.
        LinuxSystemInfoItem item(sources(c.unameBody));
        std::vector<std::string> warnings;
        {
            // The inner scope limits the capture to the fetch. The warning threshold leaves out
            // the debug line about the release file found.
            LogCapture log(Poco::Message::PRIO_WARNING);
            EXPECT_TRUE(item.fetchOS()) << c.name;
            warnings = log.messages();
        }
        // These stop the test before value() is asked of a property that is unset or null.
        ASSERT_TRUE(item.OS->isSet()) << c.name;
        ASSERT_FALSE(item.OS->isNull()) << c.name;
        EXPECT_EQ(c.os, item.OS->value()) << c.name;
        // Zero in the first two rows: uname is not run once a release file has given a text.
        EXPECT_EQ(c.unameRuns, unameRuns()) << c.name;
        EXPECT_EQ(c.warnings, warnings) << c.name;
    }
}

TEST_F(LinuxSystemInfoItemTest, ReleaseFileFoundIsLogged) {
    writeFile(dir / "redhat-release", kCentOs);
    // This uname would fail, so the item depends on the release file alone.
    LinuxSystemInfoItem item(sources("exit 1"));
    // The message is a debug one and needs the lower threshold to be captured.
    LogCapture log(Poco::Message::PRIO_DEBUG);
    item.fetchOS();
    EXPECT_TRUE(log.contains("Found release file: " + (dir / "redhat-release").string()));
    // A release file that does not exist is passed over without being named in the log.
    EXPECT_FALSE(log.contains("lsb-release"));
}

TEST_F(LinuxSystemInfoItemTest, HungUnameCountsAsFailed) {
    // exec puts sleep in the place of the shell, so the process started is itself the one that
    // hangs.
    LinuxSystemInfoItem::Sources hanging = sources("exec sleep 60");
    // One second keeps the test short; the command would otherwise sleep for sixty.
    hanging.unameTimeoutSecs = 1;
    LinuxSystemInfoItem item(hanging);
    LogCapture log(Poco::Message::PRIO_WARNING);
    item.fetchOS();
    EXPECT_EQ("Linux", item.OS->value());
    // Exactly one warning: there is no release file, so nothing was parsed and only the uname step
    // could complain.
    EXPECT_EQ(
        std::vector<std::string>{"Caught Excepiton on uname: Process did not complete in time"},
        log.messages());
}

// Covers the eighteen properties other than OS. The readable release file and the counting uname
// are there so that an unwanted read of the host would show.
TEST_F(LinuxSystemInfoItemTest, OtherPropertiesAreNotImplementedAndReadNothing) {
    writeFile(dir / "lsb-release", kUbuntu);
    const struct {
        char code;
        const char* name;
    } cases[] = {
        {'C', "PatchLevel"},     {'0', "AvailPhysical"},   {'3', "BuildNumber"},
        {'4', "LocalDateTime"},  {'8', "InstallDate"},     {'F', "Organization"},
        {'G', "RegisteredUser"}, {'5', "SystemDirectory"}, {'6', "Domain"},
        {'7', "Hostname"},       {'J', "TotalPhysical"},   {'2', "BiosVersion"},
        {'A', "BiosSerial"},     {'1', "BiosDate"},        {'E', "ProcessorType"},
        {'D', "Processor"},      {'I', "TimezoneStd"},     {'H', "TimezoneDst"},
    };
    for (const auto& c : cases) {
        LinuxSystemInfoItem item(sources("echo Linux"));
        // Condition '0' is accepted for texts and numbers alike, so evaluation gets as far as the
        // fetch, which throws before the value "1" matters.
        OpenIocIndicator::Ptr indicator = makeIndicator({"aaaaaaaa", {{c.code, '0', "1"}}});
        LogCapture log(Poco::Message::PRIO_INFORMATION);
        EXPECT_EQ(std::string("Indicator Item Not Yet Implemented: ") + c.name,
                  errorOf([&] { item.evaluate(makeContext(), indicator); }));
        EXPECT_TRUE(
            log.contains(std::string("Throwing IndicatorItemNotYetImplemented for: ") + c.name));
        // No term asked for OS, so its fetch must not have run.
        EXPECT_FALSE(item.OS->isSet()) << c.name;
    }
    // The count covers the whole loop, as the file of runs is not removed between the rows.
    EXPECT_EQ(0u, unameRuns());
}

// Follows OS terms from the release file to the hit. Matching ignores case: "ubuntu" is found in
// "Linux Ubuntu 14.04.3 LTS", and the full text in lower case equals it.
TEST_F(LinuxSystemInfoItemTest, OperatingSystemTermsAgainstTheHost) {
    writeFile(dir / "lsb-release", kUbuntu);
    const struct {
        std::vector<zelvor::testing::FieldSpec> fields;
        bool hit;
    } cases[] = {
        {{{'B', '2', "ubuntu"}}, true},
        {{{'B', '0', "linux ubuntu 14.04.3 lts"}}, true},
        {{{'B', '3', "ubuntu"}, {'C', '0', "6.1"}}, false},
    };
    // The last row would raise at PatchLevel if it got there. Its OS term, "does not contain
    // ubuntu", is false and ends the evaluation first, so neither an error nor a hit results.
    for (const auto& c : cases) {
        LinuxSystemInfoItem item(sources("echo Linux"));
        OpenIocIndicator::Ptr indicator = makeIndicator({"aaaaaaaa", c.fields});
        EXPECT_EQ("no error", errorOf([&] { item.evaluate(makeContext(), indicator); }));
        EXPECT_EQ(c.hit, indicator->hasHit());
        if (c.hit) {
            EXPECT_EQ("_H(aaaaaaaa):SystemInfoItem: Linux Ubuntu 14.04.3 LTS",
                      indicator->results()->at(0)->resultString());
        }
    }
    // The release file answered in every row, so uname was not needed.
    EXPECT_EQ(0u, unameRuns());
}

// make returns the base type, so the cast shows which class was built. OS being unset shows that
// making an item does not fetch it.
TEST(LinuxSystemInfoItem, MadeForThisPlatform) {
    const SystemInfoItem::Ptr item = SystemInfoItem::make();
    EXPECT_TRUE(boost::dynamic_pointer_cast<LinuxSystemInfoItem>(item));
    EXPECT_FALSE(item->OS->isSet());
}

// The default root gives the host's own paths; another root moves both files beneath it.
TEST(LinuxSystemInfoSources, ReleaseFilesUnderTheRootDirectory) {
    EXPECT_EQ("/etc/lsb-release", LinuxSystemInfoItem::Sources().lsbRelease);
    EXPECT_EQ("/etc/redhat-release", LinuxSystemInfoItem::Sources().redhatRelease);
    TempDir root;
    const LinuxSystemInfoItem::Sources sources(root.path().string());
    EXPECT_EQ((root.path() / "etc" / "lsb-release").string(), sources.lsbRelease);
    EXPECT_EQ((root.path() / "etc" / "redhat-release").string(), sources.redhatRelease);
}
