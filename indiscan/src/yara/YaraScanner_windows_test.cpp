// The Windows differences of YARA questions and actions over a described
// host: the scanner named for the host's WOW64 state and the target as one
// word of the interpreter's command line.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <sstream>
#include <string>

#include "Exception.hpp"
#include "Pellrin.hpp"
#include "PlatformPath.hpp"
#include "ProcessWatch.hpp"
#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "TempDir.hpp"
#include "WindowsInstallation.hpp"
#include "actions/ActionDirectories.hpp"
#include "actions/ActionWorkHandler.hpp"
#include "yara/YaraHandler.hpp"
#include "yara/YaraTargets.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
namespace action = zelvor::indiscan::action;
using zelvor::platform::sim::Host;
using zelvor::testing::InDirectory;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::SimulatedHostGuard;
using zelvor::testing::TempDir;
using zelvor::testing::WindowsInstallation;

namespace {

// What resolving the target ends with: the resolved path, "miss", or the
// error's text.
std::string resolved(const std::string& target) {
    try {
        std::string path;
        return yara::resolve_scan_target(target, path) ? path : "miss";
    } catch (const zelvor::common::Exception& e) {
        return e.what();
    }
}

std::string word(const std::string& path) {
    try {
        return yara::scanner_word(path);
    } catch (const zelvor::common::Exception& e) {
        return e.what();
    }
}

// A YARA action of rule "r" of one.yar in the start directory, on C:\Data\.
const char* const kActionWork =
    "{\"type\":\"yara\",\"detection_id\":4711,\"files\":[\"one.yar\"],"
    "\"rules\":[\"r\"],\"yara_target\":{\"path\":{\"name\":"
    "\"C:\\\\Data\\\\\"}}}";

// A host with or without WOW64, the agent installed (its key where a 32-bit
// process finds it) and a C:\Data to scan, and both scanners as fakes that
// name themselves and the target in a hit of rule "r".
void describeScanners(Host& host, const WindowsInstallation& installation, bool wow64) {
    host.processTable.current().wow64(wow64);
    host.files.directory("C:\\Data");
    host.registry.key(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Zelvor\\Zelvor Client")
        .sz("Path", "C:\\Zelvor");
    for (const char* scanner : {"yara32.exe", "yara64.exe"}) {
        installation.placeProgram(scanner,
                                  std::string("#!/bin/sh\necho \"r ") + scanner + " $4\"\n");
    }
}

}  // namespace

// A 32-bit build on 64-bit Windows runs the 64-bit scanner.
TEST(WindowsYaraScanner, NamedForTheWow64State) {
    for (const bool wow64 : {false, true}) {
        SCOPED_TRACE(wow64 ? "under WOW64" : "native");
        const SimulatedHostGuard guard;
        guard.host().processTable.current().wow64(wow64);
        EXPECT_EQ(wow64 ? "Tools\\Vantro\\yara64.exe" : "Tools\\Vantro\\yara32.exe",
                  yara::scanner_program());
        // The holder is gone: redirection is back on.
        EXPECT_FALSE(guard.host().wow64.state.disabled);
    }
}

TEST(WindowsYaraScanner, TargetsAsTheScannerGetsThem) {
    const SimulatedHostGuard guard;
    guard.host().files.directory("C:\\Data\\Sub").file("C:\\Data\\a b.txt", "x");
    WindowsInstallation installation(guard.host());
    const InDirectory inside(installation.root());
    const std::string refused =
        "Yara target cannot hold '%', which the command interpreter would expand: ";
    const struct {
        std::string target;
        std::string resolved;
        std::string word;
    } cases[] = {
        {"C:\\Data\\", "C:\\Data", "\"C:\\Data\""},
        {"C:\\Data\\Sub\\\\", "C:\\Data\\Sub", "\"C:\\Data\\Sub\""},
        {"C:\\Data\\a b.txt", "C:\\Data\\a b.txt", "\"C:\\Data\\a b.txt\""},
        // The drive's root keeps its backslash ("C:" is the drive's current
        // directory), doubled before the closing quote.
        {"C:\\", "C:\\", "\"C:\\\\\""},
        {"C:\\\\", "C:\\", "\"C:\\\\\""},
        {"Tools\\Vantro\\tmp\\", "C:\\Zelvor\\Tools\\Vantro\\tmp",
         "\"C:\\Zelvor\\Tools\\Vantro\\tmp\""},
        {"C:\\Nothing", "miss", ""},
        // The interpreter would expand it, also inside quotes.
        {"C:\\%WINDIR%", refused + "C:\\%WINDIR%", ""},
        {"C:\\Data\\100%", refused + "C:\\Data\\100%", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(c.resolved, resolved(c.target));
        if (!c.word.empty()) {
            EXPECT_EQ(c.word, word(c.resolved));
        }
    }
    EXPECT_EQ(
        "A path given to the scanner cannot hold '%', which the command interpreter would "
        "expand: a%b",
        word("a%b"));
}

// A question through the programs: queued by the foreground run, its job
// runs Sarvik in the background, which starts the scanner named for the
// host (a fake that names itself in its hit) on the resolved target.
TEST(WindowsYaraQuestions, TheScannerOfTheHostAnswers) {
    for (const bool wow64 : {false, true}) {
        SCOPED_TRACE(wow64 ? "under WOW64" : "native");
        const SimulatedHostGuard guard;
        WindowsInstallation installation(guard.host());
        describeScanners(guard.host(), installation, wow64);
        installation.runBackgroundJobs(guard.host());
        const std::string input = zelvor::testing::workInputFromRecords(
            "abcd1234@#$*!@rule r { condition: true }@#$*!@C:\\Data\\");
        const std::string answer = std::string("_H(abcd1234):r ") +
                                   (wow64 ? "yara64.exe" : "yara32.exe") + " C:\\Data\n\n";

        const ProgramResult first = installation.runSensor("Yara", input, "");
        EXPECT_EQ(0, first.exitStatus) << first.err;
        if (first.out != answer) {
            EXPECT_EQ("_P():Submitted new job\n", first.out);
            zelvor::pln::Pellrin queue(installation.tools().string(), false);
            const std::string job = YaraHandler().generateWorkHash("", input);
            ASSERT_TRUE(
                zelvor::testing::wait_until([&] { return queue.getResult(job, 600) != nullptr; }));
        }
        const ProgramResult answered = installation.runSensor("Yara", input, "");
        EXPECT_EQ(answer, answered.out) << answered.err;
    }
}

// An action, run in the process from the installation directory as the
// action command runs it, over the agent's start directory with its rule
// file: the scanner named for the host runs on the resolved target, and the
// progress record holds its hit.
TEST(WindowsYaraActions, TheScannerOfTheHostRunsTheAction) {
    for (const bool wow64 : {false, true}) {
        SCOPED_TRACE(wow64 ? "under WOW64" : "native");
        const SimulatedHostGuard guard;
        WindowsInstallation installation(guard.host());
        describeScanners(guard.host(), installation, wow64);
        const TempDir start;
        zelvor::testing::writeFile(start / "one.yar", "rule r { condition: true }\n");
        zelvor::testing::writeFile(start / "work.json", kActionWork);
        const InDirectory inside(installation.root());
        const action::ActionWorkFile work((start / "work.json").string());
        const action::ActionWorkHandler::Ptr handler =
            action::ActionWorkHandler::lookup(work.type());
        std::string executionDirectory;
        handler->initialize(start.str(), work, executionDirectory);
        handler->execute(executionDirectory, work);

        std::ostringstream shown;
        action::ActionDirectories::progress(4711)->emitTo(shown);
        EXPECT_EQ(std::string("_H(r):") + (wow64 ? "yara64.exe" : "yara32.exe") + " C:\\Data\n",
                  shown.str());
    }
}

// The same through the programs, as the agent runs them: "action" from the
// agent's start directory on the host, then "action-progress" from the
// installation directory.
TEST(WindowsYaraActions, TheActionCommandRunsTheScannerOfTheHost) {
    for (const bool wow64 : {false, true}) {
        SCOPED_TRACE(wow64 ? "under WOW64" : "native");
        const SimulatedHostGuard guard;
        WindowsInstallation installation(guard.host());
        describeScanners(guard.host(), installation, wow64);
        guard.host().files.directory("C:\\Agent\\Start");
        const fs::path start = zelvor::platform::file_library_path("C:\\Agent\\Start");
        zelvor::testing::writeFile(start / "one.yar", "rule r { condition: true }\n");
        zelvor::testing::writeFile(start / "work.json", kActionWork);
        const std::string sarvik = (installation.tools() / "Sarvik.exe").string();
        ProgramOptions options;
        options.env = installation.described().environment();

        options.workingDirectory = start.string();
        const ProgramResult action =
            zelvor::testing::runProgram({sarvik, "action", "--work-file", "work.json"}, options);
        EXPECT_EQ(0, action.exitStatus) << action.out << action.err;

        options.workingDirectory = installation.root().string();
        const ProgramResult shown =
            zelvor::testing::runProgram({sarvik, "action-progress", "--id", "4711"}, options);
        EXPECT_EQ(0, shown.exitStatus) << shown.err;
        EXPECT_EQ(std::string("_H(r):") + (wow64 ? "yara64.exe" : "yara32.exe") + " C:\\Data\n",
                  shown.out);
    }
}
