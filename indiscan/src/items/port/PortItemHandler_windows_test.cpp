// The Windows endpoint listing over a described host: "netstat -aon" is a
// fake mapped by its program word that prints a captured listing, fails or
// hangs; the owners come from WMI's process table.
#include <signal.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "ManualClock.hpp"
#include "ProcessWatch.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"
#include "WindowsInstallation.hpp"
#include "items/HandlerAnswers_test.hpp"
#include "items/port/PortItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::HandlerAnswers;
using zelvor::testing::makeContext;
using zelvor::testing::ManualClock;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostTest;
using zelvor::testing::TempDir;
using zelvor::testing::WindowsInstallation;

namespace {

const std::string kListing = std::string(PORT_FIXTURES) + "/netstat_aon_windows.txt";

class WindowsPortListing : public SimulatedHostTest {
protected:
    WindowsPortListing() {
        host().processTable.process(4).name("System").parent(0);
        host()
            .processTable.process(8000100)
            .parent(4)
            .image("C:\\Apps\\tool.exe")
            .commandLine("tool.exe --serve");
        // 8000200 has ended since netstat listed it.
    }

    // A fake netstat for the host that writes its arguments to a file, then
    // runs the body.
    void netstat(const std::string& body) {
        const fs::path fake = dir / "netstat";
        std::ofstream(fake.string())
            << "#!/bin/sh\necho \"$@\" >>'" << (dir / "arguments").string() << "'\n"
            << body;
        fs::permissions(fake, fs::owner_all);
        host().processes.program("netstat", fake.string());
    }
    std::string arguments() const { return zelvor::testing::readFile(dir / "arguments"); }

    TempDir dir;
    const HandlerAnswers answers;
};

const QuestionSpec kQuestion{{{"ioc00001", {{'2', '0', "445"}, {'1', '0', "0.0.0.0"}}},
                              {"ioc00002", {{'7', '0', "tool.exe"}, {'4', '0', "443"}}},
                              {"ioc00003", {{'8', '2', "Apps"}, {'2', '0', "135"}}},
                              {"ioc00004", {{'0', '0', "UDP"}, {'7', '2', "x"}}},
                              {"ioc00005", {{'0', '0', "UDP"}, {'5', '0', "8000200"}}}},
                             {}};

const std::string kAnswer =
    "_H(ioc00001):PortItem: [netstat] TCP 0.0.0.0:445 0.0.0.0:0 LISTENING pid:4\n"
    "_H(ioc00002):PortItem: [netstat] TCP 10.0.0.5:51234 93.184.216.34:443 ESTABLISHED "
    "process: tool.exe\n"
    "_H(ioc00003):PortItem: [netstat] TCP 0.0.0.0:135 0.0.0.0:0 LISTENING process: tool.exe\n"
    "_H(ioc00005):PortItem: [netstat] UDP 0.0.0.0:5353 *:* pid:8000200\n";

}  // namespace

// Owners are named from the process table, read once for all of them; one
// that has ended gives neither name nor path.
TEST_F(WindowsPortListing, ListsWhatNetstatPrintsWithOwnersFromTheProcessTable) {
    netstat("cat '" + kListing + "'\n");
    EXPECT_EQ(kAnswer, answers.answer("PortItem", kQuestion));
    EXPECT_EQ("-aon\n", arguments());
    EXPECT_EQ(1u, host().log.count("IWbemServices::ExecQuery"));

    // A UDP endpoint has no state.
    PortItemHandler handler;
    const PortItem::List::Ptr items = handler.getObjectsFromNetstat(makeContext());
    ASSERT_EQ(5u, items->size());
    EXPECT_TRUE((*items)[4]->State->isNull());
    EXPECT_EQ(4u, (*items)[1]->PID->value());
}

TEST_F(WindowsPortListing, AFailingNetstatWarnsEveryIndicator) {
    netstat("echo 'The requested operation requires elevation.'\nexit 1\n");
    PortItemHandler handler;
    EXPECT_EQ("Failed to execute netstat",
              errorOf([&] { handler.getObjectsFromNetstat(makeContext()); }));
    const QuestionSpec question{
        {{"ioc00001", {{'2', '0', "445"}}}, {"ioc00002", {{'2', '0', "80"}}}}, {}};
    EXPECT_EQ(
        "_W(ioc00001):netstat failed unexpectedly\n_W(ioc00002):netstat failed unexpectedly\n",
        answers.answer("PortItem", question));
}

// A hung netstat is ended with its whole job once the evaluation's end time
// comes (a second away here), and counts as failed; with no time left it is
// not started.
TEST_F(WindowsPortListing, AHangingNetstatIsEndedWithItsJobAtTheEndTime) {
    const fs::path pidFile = dir / "grandchild";
    netstat("sleep 1000 &\necho $! > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() +
            ".tmp' '" + pidFile.string() + "'\nwait\n");
    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(1000);
    const EvaluationContext::Ptr context = makeContext(clock);
    context->setEndTime(1001);
    PortItemHandler handler;
    EXPECT_EQ("Process did not complete in time",
              errorOf([&] { handler.getObjectsFromNetstat(context); }));

    ASSERT_TRUE(fs::exists(pidFile));
    const int grandchild = std::stoi(zelvor::testing::readFile(pidFile));
    EXPECT_TRUE(
        zelvor::testing::wait_until([&] { return !zelvor::testing::process_running(grandchild); }));
    if (zelvor::testing::process_running(grandchild)) {
        ::kill(grandchild, SIGKILL);
    }

    clock->set(1001);
    EXPECT_EQ("No time left to run netstat",
              errorOf([&] { handler.getObjectsFromNetstat(context); }));
    EXPECT_EQ(1u, host().log.count("CreateProcessA"));
}

// Through the program, answered in the run that asks.
TEST_F(WindowsPortListing, SarvikAnswersFromTheFakeListing) {
    netstat("cat '" + kListing + "'\n");
    WindowsInstallation installation(host());
    const ProgramResult run =
        installation.runSensor("PortItem", kQuestion.workInput(), kQuestion.workFeatures());
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ(kAnswer, run.out.substr(0, kAnswer.size())) << run.err;
    // The owners listed once, by the one run of Sarvik.
    unsigned int queries = 0;
    for (const auto& report : installation.described().reports()) {
        for (const auto& call : report.calls) {
            queries += call.name == "IWbemServices::ExecQuery";
        }
    }
    EXPECT_EQ(1u, queries);
}
