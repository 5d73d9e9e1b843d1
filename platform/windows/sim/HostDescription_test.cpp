#include "HostDescription.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "DescribedHost.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::platform::sim::HostReport;
using zelvor::testing::builtProgram;
using zelvor::testing::DescribedHost;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::runProgram;

namespace {

class HostDescription : public zelvor::testing::SimulatedHostTest {
protected:
    void SetUp() override {
        host()
            .registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor\\Zelvor Client")
            .sz("Path", "C:\\Zelvor");
        host().processes.program("client_dir_probe", builtProgram("client_dir_probe"));
    }
};

bool called(const HostReport& report, const std::string& name, const std::string& argument) {
    return std::any_of(report.calls.begin(), report.calls.end(), [&](const auto& call) {
        return call.name == name &&
               std::find(call.args.begin(), call.args.end(), argument) != call.args.end();
    });
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

// A program the test starts and a program started through the simulated
// process calls both take the host the test described (its registry, its
// planted faults) and report what they left open.
TEST_F(HostDescription, ProgramsSeeTheDescribedHostAndReportWhatTheyLeftOpen) {
    // The key the probe opens is never given back.
    host().faults.fail("RegCloseKey", ERROR_INVALID_HANDLE);
    // The directory as the file library takes it, in the tree the description names.
    const std::string expected = "dir=" + host().files.hostPath("C:\\Zelvor") + "\n";
    const DescribedHost described;
    ProgramOptions options;
    options.env = described.environment();
    const ProgramResult direct = runProgram({builtProgram("client_dir_probe"), "ask"}, options);
    EXPECT_EQ(expected, direct.out) << direct.err;
    const HostReport report = described.reportOf("client_dir_probe");
    EXPECT_TRUE(called(report, "RegOpenKeyExW", "Software\\Zelvor\\Zelvor Client"));
    EXPECT_EQ(std::vector<std::string>{"registry key HKLM\\SOFTWARE\\ZELVOR\\ZELVOR CLIENT"},
              report.open);

    // Started by this process through CreateProcessA, with the description
    // named in the environment it passes on.
    for (const auto& variable : described.environment()) {
        ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::string line = "cmd /c \"client_dir_probe ask >\"C:\\probe.txt\"\"";
    const BOOL ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &started);
    for (const auto& variable : described.environment()) {
        ::unsetenv(variable.first.c_str());
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.hProcess, INFINITE));
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    EXPECT_EQ(expected, readFile(host().files.hostPath("C:\\probe.txt")));
    EXPECT_EQ(2u, described.reports().size());
}

// Sarvik, Pellrin and Drosk take it at start as well: each meets the
// described registry or a described fault, and reports.
TEST_F(HostDescription, EveryProgramOfTheSetTakesIt) {
    host().files.file("C:\\Zelvor\\work.xml",
                      "<work><document_type>SystemInfoItem</document_type><input></input>"
                      "<features></features></work>");
    // Pellrin takes the queue beside its program file.
    host().files.directory("C:\\Zelvor\\Tools\\Vantro\\Jobs");
    const std::string pellrin = host().files.hostPath("C:\\Zelvor\\Tools\\Vantro\\Pellrin");
    boost::filesystem::create_symlink(builtProgram("Pellrin"), pellrin);
    host().faults.fail("LockFileEx", ERROR_ACCESS_DENIED);
    // Whichever form of process creation Drosk uses.
    host().faults.fail("CreateProcessA", ERROR_ACCESS_DENIED);
    host().faults.fail("CreateProcessW", ERROR_ACCESS_DENIED);
    const DescribedHost described;
    ProgramOptions options;
    options.env = described.environment();
    options.workingDirectory = host().files.hostPath("C:\\Zelvor");

    const ProgramResult sarvik =
        runProgram({builtProgram("Sarvik"), "sensor", "--work-file", "work.xml"}, options);
    EXPECT_EQ(std::string::npos, sarvik.out.find("Failed to find Zelvor Client directory"))
        << sarvik.out;
    // The value is asked for only once its key was found.
    EXPECT_TRUE(called(described.reportOf("Sarvik"), "RegQueryValueExW", "Path"));

    const ProgramResult queue = runProgram({pellrin}, options);
    EXPECT_NE(std::string::npos, queue.out.find("Access is denied.")) << queue.out;
    EXPECT_TRUE(called(described.reportOf("Pellrin"), "LockFileEx", "2"));

    const ProgramResult drosk = runProgram({builtProgram("Drosk"), "--", "sh"}, options);
    EXPECT_EQ("Internal Error: Failed to create process: 5\n", drosk.out) << drosk.err;
    EXPECT_EQ(std::vector<std::string>(), described.reportOf("Drosk").open);
}
