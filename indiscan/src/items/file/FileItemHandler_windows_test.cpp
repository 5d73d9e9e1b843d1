// FileItem questions over a described Windows host, through Sarvik's
// command path: the live files are the modules Kimbrel lists, filtered to
// the executables and DLLs that exist, kept for the run and stored for the
// next runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <functional>
#include <sstream>

#include "Pellrin.hpp"
#include "ProcessWatch.hpp"
#include "QuestionEncoder.hpp"
#include "SimulatedHostGuard.hpp"
#include "WindowsInstallation.hpp"
#include "items/file/FileItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::platform::sim::Host;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::SimulatedHostGuard;
using zelvor::testing::WindowsInstallation;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZELVOR_PE_FIXTURE_DIR) + "/x86_64/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Two processes of one program; the second names the same DLL in other
// case. A text file and a file that is gone are listed as modules too.
void describeProcesses(Host& host) {
    host.files.file("C:\\Windows\\System32\\ntdll.dll", fixture("sample_library.dll"))
        .file("C:\\Apps\\tool.exe", fixture("sample_program.exe"))
        .file("C:\\Apps\\notes.txt", "not a program\n");
    host.processTable.process(8000100)
        .image("C:\\Apps\\tool.exe")
        .module("C:\\Windows\\System32\\ntdll.dll")
        .module("C:\\Apps\\notes.txt")
        .module("C:\\Apps\\gone.dll");
    host.processTable.process(8000200)
        .image("C:\\Apps\\tool.exe")
        .module("C:\\WINDOWS\\system32\\NTDLL.DLL");
}

// File name terms (code 0) and a PE type term (code H), answered from the
// live files alone (feature V: live files wanted).
const QuestionSpec kQuestion{{{"ioc00001", {{'0', '0', "ntdll.dll"}}},
                              {"ioc00002", {{'0', '0', "notes.txt"}}},
                              {"ioc00003", {{'H', '0', "executable"}}},
                              {"ioc00004", {{'0', '0', "only.dll"}}}},
                             {{'V', "1"}}};

const std::string kListed =
    "_H(ioc00001):[live] FileItem: c:\\windows\\system32\\ntdll.dll\n"
    "_H(ioc00003):[live] FileItem: c:\\apps\\tool.exe\n";

bool ranKimbrel(WindowsInstallation& installation) {
    for (const auto& report : installation.described().reports()) {
        if (report.program.find("Kimbrel") != std::string::npos) {
            return true;
        }
    }
    return false;
}

void storeSet(WindowsInstallation& installation, const std::string& text) {
    Pellrin(installation.tools().string(), false)
        .writeJobResult("fileitem-live-files",
                        boost::make_shared<PellrinJobResult>(0, text, "", std::time(nullptr),
                                                             std::time(nullptr) + 600));
}

}  // namespace

TEST(WindowsLiveFiles, AnsweredFromTheModulesOfTheRunningProcesses) {
    const struct {
        const char* name;
        std::function<void(WindowsInstallation&)> prepare;
        std::string out;
        bool kimbrelRuns;
        std::string logged;  // a part of Sarvik's log
    } cases[] = {
        {"listed by Kimbrel", [](WindowsInstallation&) {}, kListed, true,
         "Using cached live file items"},
        {"a stored set",
         [](WindowsInstallation& installation) {
             storeSet(installation, "[{\"FullPath\":\"c:\\\\stored\\\\only.dll\",\"FileSize\":7}]");
         },
         "_H(ioc00004):FileItem: c:\\stored\\only.dll\n", false,
         "Deserializing cached live file evaluations"},
        {"a stored set that does not read back",
         [](WindowsInstallation& installation) { storeSet(installation, "{\"FullPath\": 3"); },
         kListed, true, "Failed to deserialize old live files. Genearting a new set. Error="},
        {"Kimbrel missing: said once",
         [](WindowsInstallation& installation) { installation.removeProgram("Kimbrel.exe"); },
         "_W(ioc00001):Kimbrel.exe was not found\n", false, "Using cached live file items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimulatedHostGuard guard;
        describeProcesses(guard.host());
        WindowsInstallation installation(guard.host());
        c.prepare(installation);
        const ProgramResult run =
            installation.runSensor("FileItem", kQuestion.workInput(), kQuestion.workFeatures(),
                                   {"--background", "--loglevel", "trace"});
        EXPECT_EQ(0, run.exitStatus) << run.err;
        EXPECT_EQ(c.out, run.out) << run.err;
        EXPECT_EQ(c.kimbrelRuns, ranKimbrel(installation));
        EXPECT_NE(std::string::npos, run.err.find(c.logged)) << run.err;
    }
}

// A foreground question goes the whole way: queued as the VBScript job,
// run by Pellrin with a cscript that does what the sample template does
// (a work file of the filled texts, then Sarvik in the background, whose
// live files come from Kimbrel), and answered from the stored result.
TEST(WindowsLiveFiles, AForegroundQuestionIsAnsweredThroughTheBackgroundJob) {
    const SimulatedHostGuard guard;
    describeProcesses(guard.host());
    WindowsInstallation installation(guard.host());
    installation.runBackgroundJobs(guard.host());

    const ProgramResult first =
        installation.runSensor("FileItem", kQuestion.workInput(), kQuestion.workFeatures());
    EXPECT_EQ(0, first.exitStatus) << first.err;
    if (first.out != kListed + "\n") {
        EXPECT_EQ("_P():Submitted new job\n", first.out);
        Pellrin queue(installation.tools().string(), false);
        FileItemHandler hashing;
        const std::string job =
            hashing.generateWorkHash(kQuestion.workFeatures(), kQuestion.workInput());
        ASSERT_TRUE(
            zelvor::testing::wait_until([&] { return queue.getResult(job, 680) != nullptr; }));
    }
    const ProgramResult answered =
        installation.runSensor("FileItem", kQuestion.workInput(), kQuestion.workFeatures());
    EXPECT_EQ(kListed + "\n", answered.out) << answered.err;
    EXPECT_TRUE(ranKimbrel(installation));
}

// The YARA callers ask without an indicator: a lister that cannot run
// leaves the set empty, and nothing is told.
TEST(WindowsLiveFiles, AFailureWithoutAnIndicatorIsSilent) {
    const SimulatedHostGuard guard;
    WindowsInstallation installation(guard.host());
    installation.removeProgram("Kimbrel.exe");
    const fs::path before = fs::current_path();
    fs::current_path(installation.root());
    bool listed = true;
    FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
    {
        FileItemHandler handler;
        OpenIocIndicator::Ptr none;
        listed = handler.populateLiveFiles(true, false, none, files);
    }
    fs::current_path(before);
    EXPECT_FALSE(listed);
    EXPECT_TRUE(files->empty());
}
