// The macOS endpoint listing: lsof at its fixed path under a tool root of the
// test's own, a fake that prints a listing, fails or hangs.
#include "items/port/PortItemHandler.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "MacHostGuard.hpp"
#include "ManualClock.hpp"
#include "QuestionEncoder.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FakeTool;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::MacHostTest;
using zelvor::testing::makeContext;
using zelvor::testing::ManualClock;
using zelvor::testing::QuestionSpec;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;

namespace {

typedef std::vector<std::string> Lines;

// A header row, then three endpoints. The NAME column carries both ends as "local->remote" and the
// TCP state in brackets. A listening or UDP socket has no arrow, so its hit text shows no remote
// end, and the UDP row has no state either.
const char* const kListing =
    "COMMAND     PID USER   FD   TYPE             DEVICE SIZE/OFF NODE NAME\n"
    "launchd       1 root   11u  IPv4 0x1234567890abcdef      0t0  TCP *:22 (LISTEN)\n"
    "Browser     812 alice  23u  IPv4 0x2234567890abcdef      0t0  TCP "
    "10.0.0.5:51234->93.184.216.34:443 (ESTABLISHED)\n"
    "mDNSRespo   190 root    7u  IPv4 0x3234567890abcdef      0t0  UDP *:5353\n";

class MacPortListing : public MacHostTest {
protected:
    void SetUp() override { ZELVOR_SKIP_WITHOUT_TOOL_ROOT(); }

    // A fake lsof that runs the body.
    void lsof(const std::string& body) { tool.runsScript(body); }

    // Runs the whole evaluation, so a failed listing comes back here as warning lines. The tests
    // that need the error itself call getObjectsFromNetstat instead.
    Lines ask(PortItemHandler& handler, const std::vector<IndicatorSpec>& indicators) {
        const QuestionSpec question{indicators, {}};
        const DocumentTypeHandler::ResultLines::Ptr lines =
            handler.evaluate(false, 0, question.workFeatures(), question.workInput());
        return Lines(lines->begin(), lines->end());
    }

    const FakeTool tool = guard().fakeTool("/usr/sbin/lsof");
    TempDir dir;
};

// A process that has ended (a zombie has) or is gone.
bool ended(int pid) {
    // The kernel's stat line for a process reads "pid (name) state ...". When the process is gone
    // the file can't be opened, the read fails, and that counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The name may itself hold spaces and brackets, so the state is looked for after the last
    // bracket. In "812 (a) b) Z 1" that bracket is at index 9 and the state letter at 11.
    const size_t close = line.rfind(')');
    // The length is checked before the letter is read. A line too short to hold a state counts as
    // still running, so the caller keeps polling.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls, because a killed process may take a moment to go. The process is checked before the
// clock, so one that has already ended gives true even with a limit of zero.
bool endsWithin(int pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST_F(MacPortListing, ListsTheIpv4EndpointsLsofPrints) {
    // The quoted END keeps the shell from expanding anything in the listing. The listing ends with
    // a newline, which puts the closing END on a line of its own.
    lsof(std::string("cat <<'END'\n") + kListing + "END\n");
    PortItemHandler handler;
    // Each term is a field code, a condition and a text. Here 2 is the local port, 4 the remote
    // port, 0 the protocol and 5 the pid, all with condition 0, "is". The term "tcp" matches
    // lsof's "TCP" because protocols are compared without regard to case.
    const Lines lines = ask(handler, {{"ioc00001", {{'2', '0', "22"}}},
                                      {"ioc00002", {{'4', '0', "443"}, {'0', '0', "tcp"}}},
                                      {"ioc00003", {{'5', '0', "190"}}}});
    // No term asks for Process or Path, so no owner is looked up and the texts end in the pid.
    EXPECT_EQ((Lines{"_H(ioc00001):PortItem: [netstat] TCP *:22 LISTEN pid:1",
                     "_H(ioc00002):PortItem: [netstat] TCP 10.0.0.5:51234 93.184.216.34:443 "
                     "ESTABLISHED pid:812",
                     "_H(ioc00003):PortItem: [netstat] UDP *:5353 pid:190"}),
              lines);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"-n", "-i4", "-P"}}), tool.runs());
}

TEST_F(MacPortListing, AFailingLsofWarnsEveryIndicator) {
    lsof("echo 'lsof: no permission' >&2\nexit 1\n");
    PortItemHandler handler;
    EXPECT_EQ("Failed to execute lsof",
              errorOf([&] { handler.getObjectsFromNetstat(makeContext()); }));
    EXPECT_EQ((Lines{"_W(ioc00001):netstat failed unexpectedly",
                     "_W(ioc00002):netstat failed unexpectedly"}),
              ask(handler, {{"ioc00001", {{'2', '0', "22"}}}, {"ioc00002", {{'2', '0', "80"}}}}));
}

// A hung lsof is ended with everything it started once the evaluation's end
// time comes (a second away here), and counts as failed.
TEST_F(MacPortListing, AHangingLsofIsEndedWithItsGroupAtTheEndTime) {
    // The fake writes the pid of its background sleep to a temporary name and then moves it, so
    // this file is complete whenever it exists. Its wait keeps the fake itself hanging.
    const fs::path pidFile = dir / "grandchild";
    lsof("sleep 1000 &\necho $! > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() +
         ".tmp' '" + pidFile.string() + "'\nwait\n");
    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(1000);
    const EvaluationContext::Ptr context = makeContext(clock);
    context->setEndTime(1001);
    PortItemHandler handler;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ("Process did not complete in time",
              errorOf([&] { handler.getObjectsFromNetstat(context); }));
    // Far below the 1000 seconds of the sleep, so passing means the run was cut short and not
    // waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    ASSERT_TRUE(fs::exists(pidFile));
    const int grandchild = std::stoi(readFile(pidFile));
    EXPECT_TRUE(endsWithin(grandchild, std::chrono::seconds(20)));
    // Cleans up after a failed expectation, which would otherwise leave the sleep running.
    if (!ended(grandchild)) {
        ::kill(grandchild, SIGKILL);
    }

    // No time left at all: lsof is not started.
    clock->set(1001);
    EXPECT_EQ("No time left to run lsof", errorOf([&] { handler.getObjectsFromNetstat(context); }));
    // Still the one run from the first call: the second raised its error before starting the tool.
    EXPECT_EQ(1u, tool.runs().size());
}

// Process and Path terms name the owners from the kernel's process table;
// an owner that has ended gives neither.
TEST_F(MacPortListing, OwnersNamedFromTheProcessTable) {
    lsof(std::string("cat <<'END'\n") + kListing + "END\n");
    host().processes.add(0, 0).name("kernel_task");
    host().processes.add(1, 0).path("/sbin/launchd").name("launchd");
    host().processes.add(812, 1).path("/Applications/Browser.app/Browser").name("Browser");
    // 190 has ended since lsof listed it.
    PortItemHandler handler;
    // In the third question the pid term holds, so the Process term is reached and the owner
    // looked up. Process stays null, and a null value is no hit even for condition 1, "is not", so
    // ioc00003 gets no line.
    const Lines lines = ask(handler, {{"ioc00001", {{'7', '0', "launchd"}}},
                                      {"ioc00002", {{'8', '2', "Browser.app"}}},
                                      {"ioc00003", {{'5', '0', "190"}, {'7', '1', "x"}}}});
    EXPECT_EQ((Lines{"_H(ioc00001):PortItem: [netstat] TCP *:22 LISTEN process: launchd",
                     "_H(ioc00002):PortItem: [netstat] TCP 10.0.0.5:51234 93.184.216.34:443 "
                     "ESTABLISHED process: Browser"}),
              lines);
    // The table read once for all the owners.
    EXPECT_EQ(2u, host().log.count("sysctl"));
}
