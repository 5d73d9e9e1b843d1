// Kimbrel as a program over a described host.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DescribedHost.hpp"
#include "ProgramRunner.hpp"
#include "SimulatedHostGuard.hpp"

using zelvor::platform::sim::Host;
using zelvor::testing::builtProgram;
using zelvor::testing::DescribedHost;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::runProgram;
using zelvor::testing::SimulatedHostGuard;

namespace {

// Fictional ids lie above every id this machine gives.
const DWORD kService = 8000100;
const DWORD kOtherUser = 8000200;
// Below the 9000000 range of the crowd in the last test, which expects this process right after
// Kimbrel itself.
const DWORD kGrowing = 8000300;
const DWORD kNoModules = 8000400;
const std::string kServiceImage = "C:\\Windows\\System32\\svchost.exe";
const std::string kServiceDll = "C:\\Windows\\System32\\ntdll.dll";
// Beyond Latin-1: written as UTF-8.
const std::string kServiceWideDll = "C:\\Users\\Zo\xc3\xab\\\xe6\x97\xa5\xe6\x9c\xac.dll";

// Has to match printUsage in KimbrelProgram.cpp to the letter, as does the heading in usage().
const std::string kUsageTail =
    "\n"
    "Usage Kimbrel [options] ...\n"
    "    [--loglevel] <level> Enable and set logging (via stderr) to level: "
    "error,warn,info,debug,trace\n"
    "    [--pid] <pid> Show only for a single pid (default is all pids). Can be set multiple "
    "times.\n"
    "    [--help]: Show Usage\n"
    "\n"
    "Errors:\n"
    "  When an error is encountered, you can expect the following exit codes.\n"
    "  1: General Error\n"
    "  2: An internal assertion was hit (highly unexpected)\n"
    "\n";

// The version is spelled out here, so a change of kVersion needs a change here.
std::string usage(const std::string& error) {
    return "Zelvor Module Listing Utility (provided by Zelvor Indiscan version 2.5.2.36)\n\n"
           "Usage Error: " +
           error + "\n" + kUsageTail;
}

// The image appears twice, once in the head line after the pid and once as the first module. The
// closing empty line comes from doWindowsStuff, not from printProcessModules, so it is absent when
// a listing breaks off.
std::string serviceBlock() {
    return std::to_string(kService) + ":" + kServiceImage + "\n\t" + kServiceImage + "\n\t" +
           kServiceDll + "\n\t" + kServiceWideDll + "\n\n";
}

void describeService(Host& host) {
    host.processTable.process(kService)
        .parent(4)
        .image(kServiceImage)
        .module(kServiceDll)
        .module(kServiceWideDll);
}

// One run of the program: the host it sees, its arguments and what it must answer. With `prefix`
// set, only the beginning and the end of standard output are compared, which leaves out a middle
// such as an error code.
struct Case {
    const char* name;
    std::function<void(Host&)> describe;
    std::vector<std::string> args;
    int status;
    std::function<std::string()> out;  // standard output, or how it begins (prefix)
    std::string err;                   // a part of standard error ("" for none)
    bool prefix = false;
    std::string outEnd = "";  // how a prefix output ends
};

// Describe the host before calling this: the program learns of it only through the environment of
// the DescribedHost made here, which lives until the run is over.
ProgramResult kimbrel(const std::vector<std::string>& args) {
    const DescribedHost described;
    ProgramOptions options;
    options.env = described.environment();
    std::vector<std::string> argv = {builtProgram("Kimbrel")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, options);
}

}  // namespace

TEST(Kimbrel, ListsTheModulesOfProcesses) {
    const std::vector<Case> cases = {
        {"help", describeService, {"--help"}, 1, [] { return ""; }, usage("Help requested")},
        {"unknown log level",
         describeService,
         {"--loglevel", "verbose"},
         1,
         [] { return ""; },
         usage("Unknown log level: verbose")},
        {"a positional argument", describeService, {"4"}, 1, [] { return ""; }, "Usage Error: "},
        {"a process with two DLLs, asked for twice",
         describeService,
         {"--pid", std::to_string(kService), "--pid", std::to_string(kService)},
         0,
         [] { return serviceBlock() + serviceBlock(); },
         ""},
        {"pid 0 cannot be opened; the listing goes on",
         describeService,
         {"--loglevel", "warn", "--pid", "0", "--pid", std::to_string(kService)},
         0,
         serviceBlock,
         "Caught error handling process 0. Error=Failed to open process"},
        {"an empty module list gives the empty line alone",
         [](Host& host) {
             // Has an image path but no modules. The size query reports 0 bytes, so the buffer is
             // only the headroom, the count is 0 and no head line is printed.
             host.processTable.process(kNoModules)
                 .devicePath("\\Device\\HarddiskVolume1\\Windows\\gone.exe");
         },
         {"--pid", std::to_string(kNoModules)},
         0,
         [] { return std::string("\n"); },
         ""},
        {"another account's process without the debug privilege",
         [](Host& host) {
             describeService(host);
             // Asked for first, so the service's block in the output proves that the loop goes on
             // after a failure.
             host.processTable.process(kOtherUser).image("C:\\Users\\b\\tool.exe").accessDenied();
         },
         {"--loglevel", "warn", "--pid", std::to_string(kOtherUser), "--pid",
          std::to_string(kService)},
         0,
         serviceBlock,
         "Caught error handling process " + std::to_string(kOtherUser) +
             ". Error=Failed to open process"},
        {"another account's process with the debug privilege held",
         [](Host& host) {
             // Held by Kimbrel's own process, so escalateToDebug can enable it and the process
             // that denies access opens after all.
             host.processTable.current().privilege("SeDebugPrivilege");
             host.processTable.process(kOtherUser).image("C:\\Users\\b\\tool.exe").accessDenied();
         },
         {"--pid", std::to_string(kOtherUser)},
         0,
         [] {
             return std::to_string(kOtherUser) +
                    ":C:\\Users\\b\\tool.exe\n\tC:\\Users\\b\\tool.exe\n\n";
         },
         ""},
        {"a failed privilege escalation is a warning",
         [](Host& host) {
             describeService(host);
             // Fails the first call of escalateToDebug. The service needs no privilege to open, so
             // its listing stays complete.
             host.faults.fail("OpenProcessToken", ERROR_ACCESS_DENIED);
         },
         {"--loglevel", "warn", "--pid", std::to_string(kService)},
         0,
         serviceBlock,
         "Privilege escalation failed. Some enumerations may not be possible. Error=Failed to "
         "open current process token"},
        {"a module path that cannot be read keeps the lines before it",
         [](Host& host) {
             describeService(host);
             // The first call reads the executable's path and prints two lines; the second, for
             // ntdll.dll, throws before printing. The exception also skips the empty line, so the
             // expected output ends after the executable.
             host.faults.fail("GetModuleFileNameExW", ERROR_INVALID_HANDLE).onCall(2);
         },
         {"--loglevel", "warn", "--pid", std::to_string(kService)},
         0,
         [] {
             return std::to_string(kService) + ":" + kServiceImage + "\n\t" + kServiceImage + "\n";
         },
         "Error=Failed to get module filename"},
        {"failing to enumerate the processes ends the run",
         [](Host& host) {
             describeService(host);
             // Enumeration lies outside the loop that turns failures into warnings, so the
             // exception reaches run_program and the status is 1. The case passes no --pid, since
             // with one the call would not be made.
             host.faults.fail("EnumProcesses", ERROR_ACCESS_DENIED);
         },
         {},
         1,
         [] { return std::string("Internal Error: Failed to enumerate processes. Last Error "); },
         "",
         true,
         "\n"},
        {"an empty process list is an internal assertion",
         [](Host& host) { host.faults.answer("EnumProcesses", TRUE); },
         {},
         2,
         [] {
             // The text between the file name and the closing parenthesis is left unchecked, so
             // moving the assertion within its file does not break the case.
             return std::string("Unexpected assertion (listdlls/src/ModuleListing_windows.cpp ");
         },
         "",
         true,
         "): 0 != pids.size()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so processes and faults of one case do not reach the next.
        const SimulatedHostGuard guard;
        c.describe(guard.host());
        const ProgramResult run = kimbrel(c.args);
        EXPECT_EQ(c.status, run.exitStatus) << run.err;
        if (c.prefix) {
            EXPECT_EQ(c.out(), run.out.substr(0, c.out().size()));
            // Has to stop the test: with a shorter output the subtraction below would wrap around
            // and substr would throw.
            ASSERT_GE(run.out.size(), c.outEnd.size());
            EXPECT_EQ(c.outEnd, run.out.substr(run.out.size() - c.outEnd.size())) << run.out;
        } else {
            EXPECT_EQ(c.out(), run.out);
        }
        if (c.err.empty()) {
            // An empty `err` demands a silent standard error; it does not mean unchecked.
            EXPECT_EQ("", run.err);
        } else {
            EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
        }
    }
}

// Without --pid every process is listed, in the system's order, however
// many there are; a process that loads modules between the size query and
// the listing is listed with what fits the room left for them.
TEST(Kimbrel, ListsEveryProcessAndOnlyTheModulesThatFit) {
    const SimulatedHostGuard guard;
    Host& host = guard.host();
    host.processTable.current().image("C:\\Zelvor\\Tools\\Vantro\\Kimbrel.exe");
    // The first buffer takes 2048 ids. It comes back full, so the program must double it to 4096
    // and ask again to see all 2102.
    const DWORD kBusy = 2100;  // more than the first look takes
    for (DWORD i = 0; i < kBusy; ++i) {
        host.processTable.process(9000000 + i).image("C:\\Apps\\app" + std::to_string(i) + ".exe");
    }
    // The executable and a.dll are the two modules present when the size is asked for.
    auto& growing =
        host.processTable.process(kGrowing).image("C:\\Apps\\grow.exe").module("C:\\Apps\\a.dll");
    for (int i = 0; i < 20; ++i) {
        // Twenty late modules exceed the headroom of 128 bytes, which is 16 handles of 8 bytes, so
        // the last four must be missing.
        growing.moduleAfterListings("C:\\Apps\\late" + std::to_string(i) + ".dll");
    }
    const ProgramResult run = kimbrel({});
    ASSERT_EQ(0, run.exitStatus) << run.err;

    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> heads;
    std::vector<std::string> grown;
    bool inGrowing = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '\t') {
            // Cut at the first colon, which ends the pid; the path has a colon of its own after
            // the drive letter.
            heads.push_back(line.substr(0, line.find(':')));
            // Set anew at each head line, so modules of the next process are not collected.
            inGrowing = line == std::to_string(kGrowing) + ":C:\\Apps\\grow.exe";
        } else if (inGrowing && !line.empty()) {
            // Drops the leading tab.
            grown.push_back(line.substr(1));
        }
    }
    // The crowd, the growing process and Kimbrel itself.
    ASSERT_EQ(kBusy + 2, heads.size());
    EXPECT_EQ(std::to_string(kGrowing), heads[1]);  // ids ascend; this process's is the smallest
    EXPECT_EQ(std::to_string(9000000 + kBusy - 1), heads.back());
    // Two modules at the size query, room for 16 more.
    ASSERT_EQ(18u, grown.size());
    // The executable is at 0, so a.dll is at 1 and late0 to late15 fill 2 to 17.
    EXPECT_EQ("C:\\Apps\\a.dll", grown[1]);
    EXPECT_EQ("C:\\Apps\\late15.dll", grown.back());
}
