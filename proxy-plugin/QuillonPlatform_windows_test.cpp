// The windows-flavour Quillon, run as a program over a described host: its
// C-runtime calls reach the simulated host, and it relays on loopback.
#include <gtest/gtest.h>
#include <share.h>

#include <algorithm>
#include <boost/filesystem.hpp>

#include "DescribedHost.hpp"
#include "ProgramRunner.hpp"
#include "ScriptedServer.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"

using zelvor::platform::sim::Call;
using zelvor::platform::sim::HostReport;
using zelvor::testing::builtProgram;
using zelvor::testing::DescribedHost;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::runProgram;
using zelvor::testing::ScriptedServer;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Runs the built Quillon as a child process in a temporary directory. The described host is handed
// over through environment variables, and its report afterwards lists the simulated C-runtime
// calls the program made.
class WindowsQuillon : public zelvor::testing::SimulatedHostTest {
protected:
    ProgramResult quillon(const std::vector<std::string>& args, const std::string& request) {
        std::vector<std::string> argv{builtProgram("Quillon")};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramOptions options;
        options.workingDirectory = dir.str();
        options.input = request;
        options.env = described.environment();
        // A ZELVOR_SERVER inherited from the test's own environment would add a header line to the
        // forwarded request and break the exact comparisons.
        options.unsetEnv.push_back("ZELVOR_SERVER");
        options.deadline = std::chrono::seconds(30);
        return runProgram(argv, options);
    }

    // Keeps the order of the report, so front() and back() of the result are the first and last
    // such call listed there.
    std::vector<Call> callsOf(const HostReport& report, const std::string& name) const {
        std::vector<Call> found;
        std::copy_if(report.calls.begin(), report.calls.end(), std::back_inserter(found),
                     [&](const Call& call) { return call.name == name; });
        return found;
    }

    TempDir dir;
    DescribedHost described;
};

}  // namespace

TEST_F(WindowsQuillon, RelaysARequestOnLoopbackInBinaryMode) {
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    const ProgramResult run = quillon({"127.0.0.1", std::to_string(server.port())},
                                      "POST /a/b/c/d/e HTTP/1.1\r\nHost: example\r\n"
                                      "Content-Length: 4\r\n\r\nbody");
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ(kOk, run.out);
    // The path is forwarded from its fourth slash on, so /a/b/c/d/e becomes /d/e, and the client's
    // Host value gives way to the destination's address. The four body bytes follow unchanged.
    EXPECT_EQ("POST /d/e HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nContent-Length: 4\r\n\r\nbody",
              server.received());

    const HostReport report = described.reportOf("Quillon");
    EXPECT_EQ(std::vector<std::string>(), report.open);
    // Standard input and output, each switched to binary mode.
    std::vector<std::vector<std::string>> modes;
    for (const Call& call : callsOf(report, "_setmode")) {
        modes.push_back(call.args);
    }
    // The arguments are the descriptor and the mode, where 32768 (0x8000) is _O_BINARY. Standard
    // input comes first because runQuillon switches it before it sets up the reply stream.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"0", "32768"}, {"1", "32768"}}), modes);
    // The body after the header block is read in checked blocks.
    ASSERT_FALSE(callsOf(report, "fread_s").empty());
    // These are the buffer size, the element size and the count; the buffer and stream pointers
    // are not in the list. Size times count equals the buffer size, so a full block just fits.
    EXPECT_EQ((std::vector<std::string>{"8190", "1", "8190"}),
              callsOf(report, "fread_s").front().args);
}

// One argument makes argc 2, below the 3 that readCommandLine needs, so the run ends before
// standard input is read or a reply stream is chosen. That is why standard output stays empty.
TEST_F(WindowsQuillon, AnUnusableCommandLineEndsWithItsMessage) {
    const ProgramResult run = quillon({"127.0.0.1"}, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(
        "The required number of arguments were not supplied.  Expecting at least  2 argument.  "
        "Valid Arguments are: <destinationHost> <destiationPort> or -f <propertiesFilePath> \n",
        run.err);
    EXPECT_EQ("", run.out);
}

// With a debug flag on, the slot file is taken with every other opener
// denied, held through the request and deleted once closed; the log beside
// it is opened for appending.
TEST_F(WindowsQuillon, TakesADebugSlotExclusivelyAndGivesItBack) {
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    writeFile(dir / "quillon.properties",
              "host=127.0.0.1\nport=" + std::to_string(server.port()) + "\ndebugState=true\n");
    const ProgramResult run =
        quillon({"-f", (dir / "quillon.properties").string()}, "GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ(kOk, run.out);
    // The log takes its number from the slot, here 0, and the state line shows that diagnostics
    // went to the log and not to standard error.
    EXPECT_NE(std::string::npos, readFile(dir / "Quillon_0").find(" Received Request"));
    EXPECT_FALSE(boost::filesystem::exists(dir / ".Quillon_0"));

    const HostReport report = described.reportOf("Quillon");
    EXPECT_EQ(std::vector<std::string>(), report.open);
    // The slot, denied to every other opener; then the log, shared.
    ASSERT_EQ(2u, callsOf(report, "_fsopen").size());
    // "16" is _SH_DENYRW, which refuses other openers both reading and writing. The slot has to
    // come first, since its number names the log.
    EXPECT_EQ((std::vector<std::string>{".Quillon_0", "w+", "16"}),
              callsOf(report, "_fsopen").front().args);
    EXPECT_EQ("Quillon_0", callsOf(report, "_fsopen").back().args.at(0));
    // "64" is _SH_DENYNO, so the log can be read by others while the relay still writes to it.
    EXPECT_EQ("64", callsOf(report, "_fsopen").back().args.at(2));
    ASSERT_EQ(1u, callsOf(report, "DeleteFileW").size());
    EXPECT_EQ(".Quillon_0", callsOf(report, "DeleteFileW").front().args.at(0));
}

// A slot another process holds is passed over: its sharing refuses the open.
TEST_F(WindowsQuillon, PassesOverASlotHeldElsewhere) {
    // Plays the other Quillon: the denied sharing makes openExclusive fail with EACCES, which sets
    // heldElsewhere and sends Slot::take on to number 1.
    std::FILE* held = _fsopen((dir / ".Quillon_0").string().c_str(), "w+", _SH_DENYRW);
    ASSERT_NE(nullptr, held);
    // The content is a marker. Had the relay emptied or deleted the held file, the comparison at
    // the end would fail.
    ASSERT_EQ(4u, std::fwrite("mine", 1, 4, held));
    std::fflush(held);
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    writeFile(dir / "quillon.properties",
              "host=127.0.0.1\nport=" + std::to_string(server.port()) + "\ndebugState=true\n");
    const ProgramResult run =
        quillon({"-f", (dir / "quillon.properties").string()}, "GET /a HTTP/1.1\r\n\r\n");
    // Closed only after the run, so the slot is held for the whole of it, and before the file is
    // read back below, which the denied sharing would refuse.
    std::fclose(held);
    EXPECT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ(kOk, run.out);
    EXPECT_NE(std::string::npos, readFile(dir / "Quillon_1").find(" Received Request"));
    // No log numbered 0 may appear: the log has to follow the slot actually taken.
    EXPECT_FALSE(boost::filesystem::exists(dir / "Quillon_0"));
    EXPECT_FALSE(boost::filesystem::exists(dir / ".Quillon_1"));
    EXPECT_EQ("mine", readFile(dir / ".Quillon_0"));
}
