// YARA actions through the programs, as the agent runs them: "action" started
// in a start directory that holds the work file and the rule files,
// "action-progress" started in the installation directory of a test tree.
// The real scanner, or a shell script in its place at Tools/Vantro/yara.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "PrivateTmpfs.hpp"
#include "ProgramRunner.hpp"
#include "ScannerProcesses.hpp"
#include "ShellQuote.hpp"
#include "Subprocess.hpp"
#include "TempDir.hpp"
#include "TestInstallation.hpp"

namespace fs = boost::filesystem;
using zelvor::common::shell_quote;
using zelvor::testing::InstallationTree;
using zelvor::testing::linesOf;
using zelvor::testing::PrivateTmpfs;
using zelvor::testing::processEnded;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;

namespace {

typedef std::vector<std::string> Lines;
typedef std::chrono::steady_clock SteadyClock;

const unsigned int kId = 4711;
const std::string kRuleOne = "rule one { strings: $a = \"MARK_ONE\" condition: $a }\n";
const std::string kRuleTwo = "rule two { strings: $b = \"MARK_TWO\" condition: $b }\n";

// A fake scanner's wait for the test to let it go, given up after about 60 s
// so a failed test leaves nothing running.
std::string waitForFile(const fs::path& file) {
    return "i=0; while [ ! -e " + shell_quote(file.string()) +
           " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonArray(const Lines& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ",") + jsonString(items[i]);
    }
    return out + "]";
}

// An action work file; `more` holds further keys, each with its comma first.
std::string actionWork(unsigned int id, const Lines& files, const Lines& rules,
                       const std::string& target, const std::string& more = "") {
    return "{\"type\":\"yara\",\"detection_id\":" + std::to_string(id) +
           ",\"files\":" + jsonArray(files) + ",\"rules\":" + jsonArray(rules) +
           ",\"yara_target\":" + target + more + "}";
}

std::string pathTarget(const std::string& path) {
    return "{\"path\":{\"name\":" + jsonString(path) + "}}";
}

Lines entriesOf(const fs::path& directory) {
    Lines names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A test tree with the agent's start directory for one action in it.
class ActionTest : public ::testing::Test {
protected:
    ActionTest() : start(tree.root() / "agent" / "start") {
        fs::create_directories(start);
        writeFile(start / "one.yar", kRuleOne);
        writeFile(start / "my rules.yar", kRuleTwo);
    }

    // Sarvik finds its actions directory in the installation.
    void SetUp() override { REQUIRE_INSTALLATION_SEAM(); }

    fs::path actionDirectory(unsigned int id = kId) const {
        return tree.actions() / ("detection_" + std::to_string(id));
    }

    // A shell script in place of the scanner.
    void fakeScanner(const std::string& body) {
        fs::remove(tree.tools() / "yara");
        const fs::path script = tree.tools() / "yara";
        writeFile(script, "#!/bin/sh\n" + body);
        ::chmod(script.c_str(), 0755);
    }

    fs::path argsFile() const { return tree.root() / "args.txt"; }
    // A fake that records its arguments, one per line, then runs the body.
    void recordingScanner(const std::string& body = "") {
        fakeScanner("printf '%s\\n' \"$@\" >" + shell_quote(argsFile().string()) + "\n" + body);
    }

    ProgramOptions inStart() const {
        ProgramOptions options;
        options.workingDirectory = start.string();
        return options;
    }

    ProgramResult runAction(const std::string& work) {
        writeFile(start / "work.json", work);
        return tree.runSarvik({"action", "--work-file", "work.json"}, inStart());
    }

    // Runs the action over the work file in the start directory, Sarvik
    // started by the command `wrapper` begins (a limit, a namespace).
    ProgramResult runActionThrough(std::vector<std::string> wrapper, ProgramOptions options) const {
        wrapper.insert(wrapper.end(),
                       {(tree.tools() / "Sarvik").string(), "action", "--work-file", "work.json"});
        options.env["ZELVOR_TEST_CLIENT_DIR"] = tree.rootText();
        options.unsetEnv.push_back("PLN_TIMEOUT_SECS");
        return zelvor::testing::runProgram(wrapper, options);
    }

    // Starts the action without waiting; the Subprocess's id is Sarvik's.
    boost::shared_ptr<zelvor::common::Subprocess> startAction(const std::string& work) {
        writeFile(start / "work.json", work);
        return tree.startSarvik({"action", "--work-file", "work.json"}, start.string());
    }

    std::string progress(unsigned int id = kId) const {
        const ProgramResult shown = tree.runSarvik({"action-progress", "--id", std::to_string(id)});
        EXPECT_EQ(0, shown.exitStatus) << shown.out << shown.err;
        return shown.out;
    }

    InstallationTree tree;
    const fs::path start;
};

// The real scanner over a target whose name holds shell characters, held
// after its scan by a wrapper until the test lets it go: "action-progress"
// shows "Starting" meanwhile, the rule copies go 10 s after the start while
// the scan still runs, and the hits come once it ends.
TEST_F(ActionTest, ProgressWhileScanningThenTheHits) {
    const std::string targetName = "t $x \"q\" 'y' `z`";
    const fs::path target = tree.root() / targetName;
    fs::create_directories(target / "deep");
    writeFile(target / "a", "xx MARK_ONE xx");
    writeFile(target / "deep" / "b", "MARK_TWO and MARK_ONE");
    writeFile(target / "deep" / "c", "nothing");
    fs::rename(tree.tools() / "yara", tree.tools() / "yara.real");
    const fs::path scanned = tree.root() / "scanned";
    const fs::path go = tree.root() / "go";
    fakeScanner(shell_quote((tree.tools() / "yara.real").string()) +
                " \"$@\" >out.txt 2>err.txt\nstatus=$?\ntouch " + shell_quote(scanned.string()) +
                "\n" + waitForFile(go) + "\ncat out.txt\ncat err.txt >&2\nexit $status\n");
    writeFile(start / "notes.txt", "kept");
    fs::create_directories(start / "subdir");
    writeFile(start / "subdir" / "inner.yar", kRuleOne);

    const SteadyClock::time_point started = SteadyClock::now();
    const boost::shared_ptr<zelvor::common::Subprocess> action = startAction(actionWork(
        kId, {"one.yar", "my rules.yar"}, {"one", "two", "three"}, pathTarget(targetName)));
    ASSERT_TRUE(waitFor([&] { return fs::exists(scanned) || action->wait(1, false, false, 0); },
                        std::chrono::seconds(60)))
        << action->stdOut() << action->stdErr();
    ASSERT_TRUE(fs::exists(scanned)) << action->stdOut() << action->stdErr();
    EXPECT_EQ("_P():Starting\n", progress());

    // Listed files leave the start directory once copied; the others stay.
    EXPECT_EQ((Lines{"notes.txt", "subdir", "work.json"}), entriesOf(start));
    EXPECT_TRUE(waitFor(
        [&] {
            return !fs::exists(actionDirectory() / "one.yar") &&
                   !fs::exists(actionDirectory() / "my rules.yar");
        },
        std::chrono::seconds(30)));
    EXPECT_GE(SteadyClock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ("_P():Starting\n", progress()) << "the scan is still held";
    // The scanner's captures lie in the action's own directory while it runs.
    Lines entries = entriesOf(actionDirectory());
    const auto capture = [](const std::string& name) { return name.rfind(".subprocess-", 0) == 0; };
    EXPECT_EQ(2, std::count_if(entries.begin(), entries.end(), capture));
    entries.erase(std::remove_if(entries.begin(), entries.end(), capture), entries.end());
    const Lines kept{".lock", "notes.txt", "progress.json", "top.vantro.yara", "work.json"};
    EXPECT_EQ(kept, entries);
    EXPECT_EQ("include \"one.yar\"\ninclude \"my rules.yar\"\n",
              readFile(actionDirectory() / "top.vantro.yara"));

    writeFile(go, "");
    ASSERT_TRUE(action->wait(60, /*killOnTimeout=*/true, false, 0));
    EXPECT_EQ(0, action->exitCode()) << action->stdOut() << action->stdErr();
    EXPECT_EQ("", action->stdOut());
    EXPECT_EQ(kept, entriesOf(actionDirectory()));
    Lines lines = linesOf(progress());
    ASSERT_EQ(3u, lines.size());
    std::sort(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(
        (Lines{"_H(one):" + (target / "a").string(), "_H(one):" + (target / "deep" / "b").string(),
               "_H(two):" + (target / "deep" / "b").string()}),
        lines);
}

TEST_F(ActionTest, TheSameIdASecondTime) {
    fakeScanner("echo 'one /first'\n");
    ASSERT_EQ(0, runAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/"))).exitStatus);
    EXPECT_EQ("_H(one):/first\n", progress());
    const std::string record = readFile(actionDirectory() / "progress.json");

    fakeScanner("echo 'one /second'\n");
    writeFile(start / "one.yar", kRuleOne);
    const ProgramResult again = runAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    EXPECT_EQ(1, again.exitStatus);
    EXPECT_EQ("Internal Error: Detection appears to have already been run before\n", again.out);
    EXPECT_EQ(record, readFile(actionDirectory() / "progress.json"));
    EXPECT_EQ("_H(one):/first\n", progress());
    // Nothing copied or removed.
    EXPECT_TRUE(fs::exists(start / "one.yar"));
}

TEST_F(ActionTest, DeleteFilesOnAndOff) {
    fakeScanner("exit 0\n");
    const struct {
        const char* what;
        std::string flag;
        bool removed;
    } cases[] = {
        {"absent", "", true},
        {"on", ",\"delete_files\":true", true},
        {"off", ",\"delete_files\":false", false},
    };
    unsigned int id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        writeFile(start / "one.yar", kRuleOne);
        writeFile(start / "my rules.yar", kRuleTwo);
        const ProgramResult run = runAction(
            actionWork(id, {"one.yar", "my rules.yar"}, {"one"}, pathTarget("/"), c.flag));
        EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
        EXPECT_EQ("", progress(id));
        const Lines kept = entriesOf(start);
        const Lines copied = entriesOf(actionDirectory(id));
        for (const char* name : {"one.yar", "my rules.yar"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(!c.removed, std::count(kept.begin(), kept.end(), name) == 1);
            EXPECT_EQ(!c.removed, std::count(copied.begin(), copied.end(), name) == 1);
        }
        EXPECT_EQ(1, std::count(kept.begin(), kept.end(), "work.json"));
        EXPECT_EQ(1, std::count(copied.begin(), copied.end(), "top.vantro.yara"));
    }
}

// Work that fails after "Starting" leaves a complete record with one error
// line; the rule copies still go.
TEST_F(ActionTest, AFailedWorkIsRecorded) {
    recordingScanner();
    const ProgramResult run =
        runAction(actionWork(kId, {"one.yar", "not there.yar"}, {"one"}, pathTarget("/")));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    // The path as the action sees it, from the installation directory.
    EXPECT_EQ(
        "_E():Caught execution error: Did not find yara file Tools/Vantro/actions/"
        "detection_" +
            std::to_string(kId) + "/not there.yar\n",
        progress());
    EXPECT_NE(std::string::npos,
              readFile(actionDirectory() / "progress.json").find("\"progress\":\"failed\""));
    EXPECT_FALSE(fs::exists(actionDirectory() / "one.yar"));
    EXPECT_FALSE(fs::exists(argsFile()));
}

// A copy never replaces a file: one named like the record fails the copy,
// which ends the action and leaves "Starting" with a process that is gone.
TEST_F(ActionTest, AFailedCopyLeavesTheStartingRecord) {
    recordingScanner();
    writeFile(start / "progress.json", "{}");
    const ProgramResult run = runAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(0u, run.out.find("Internal Error: ")) << run.out;
    EXPECT_EQ("_E(): Process not found. Evaluation may have terminated abnormally\n", progress());
    EXPECT_FALSE(fs::exists(argsFile()));
}

// Standard output beyond the cap ends the scanner and fails the action.
TEST_F(ActionTest, TooMuchOutputFailsTheAction) {
    const fs::path pidFile = tree.root() / "scanner.pid";
    fakeScanner("echo $$ >" + shell_quote(pidFile.string()) +
                "\nyes 'one /a/long/enough/path' | head -c $((66 << 20))\nexec sleep 120\n");
    const ProgramResult run = runAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_EQ("_E():Caught execution error: stdout breached runaway threshold\n", progress());
    const pid_t scanner = std::stoi(readFile(pidFile));
    EXPECT_TRUE(waitFor([scanner] { return processEnded(scanner); }, std::chrono::seconds(10)));
    // The captures went with the work.
    EXPECT_EQ(Lines{}, entriesOf(tree.tmp()));
    EXPECT_EQ((Lines{".lock", "my rules.yar", "progress.json", "top.vantro.yara", "work.json"}),
              entriesOf(actionDirectory()));
}

// The action logs, at the work's level, into the directory it was started in.
TEST_F(ActionTest, TheLogFileIsInTheStartDirectory) {
    fakeScanner("exit 0\n");
    const struct {
        bool background;
        const char* logFile;
    } cases[] = {{false, "Sarvik.foreground.log"}, {true, "Sarvik.background.log"}};
    unsigned int id = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logFile);
        ++id;
        writeFile(start / "work.json",
                  actionWork(id, {}, {}, pathTarget("/"), ",\"loglevel\":\"info\""));
        Lines arguments{"action", "--work-file", "work.json"};
        if (c.background) {
            arguments.push_back("--background");
        }
        const ProgramResult run = tree.runSarvik(arguments, inStart());
        EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
        EXPECT_NE(std::string::npos, readFile(start / c.logFile).find("Logging initialized"));
        EXPECT_FALSE(fs::exists(tree.root() / c.logFile));
        fs::remove(start / c.logFile);
    }
}

// A name that is not a plain file name ends the action before anything is
// created, copied or removed.
TEST_F(ActionTest, NamesOutsideTheStartDirectoryAreRefused) {
    recordingScanner();
    const fs::path outside = start.parent_path() / "x";
    writeFile(outside, "the agent's");
    for (const std::string& name :
         {std::string("../x"), outside.string(), std::string("a/b"), std::string(".."),
          std::string(""), std::string("a\"b"), std::string("a\nb"), std::string("a\\b")}) {
        SCOPED_TRACE(name);
        const ProgramResult run =
            runAction(actionWork(kId, {"one.yar", name}, {"one"}, pathTarget("/")));
        EXPECT_EQ(1, run.exitStatus);
        EXPECT_EQ("Internal Error: Invalid file list specified\n", run.out);
        EXPECT_EQ(Lines{}, entriesOf(tree.actions()));
        EXPECT_EQ((Lines{"my rules.yar", "one.yar", "work.json"}), entriesOf(start));
        EXPECT_EQ("the agent's", readFile(outside));
    }
    EXPECT_FALSE(fs::exists(argsFile()));
}

TEST_F(ActionTest, AMissingTargetIsACompleteMiss) {
    recordingScanner("echo 'one /a'\n");
    const ProgramResult run =
        runAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("no/such/place")));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_EQ("", progress());
    EXPECT_NE(std::string::npos,
              readFile(actionDirectory() / "progress.json").find("\"Target doesn't exist\""));
    EXPECT_FALSE(fs::exists(argsFile()));
}

// What the scanner is given: the top file and the target or the manifest as
// single words, whatever they hold.
TEST_F(ActionTest, CommandLines) {
    const std::string odd = "a $b \"c\" 'd' `e`";
    fs::create_directories(tree.root() / odd);
    const std::string top =
        "Tools/Vantro/actions/detection_" + std::to_string(kId) + "/" + "top.vantro.yara";
    const struct {
        const char* what;
        std::string target;
        Lines args;  // the manifest left out
    } cases[] = {
        {"a path", pathTarget(odd + "//"), {"-f", "-r", top, (tree.root() / odd).string()}},
        // "live_files" false asks for them too, and they win over a path.
        {"live files", "{\"live_files\":false,\"path\":{\"name\":\"/\"}}", {"-f", "-M", top}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recordingScanner();
        fs::remove_all(actionDirectory());
        writeFile(start / "one.yar", kRuleOne);
        const ProgramResult run = runAction(actionWork(kId, {"one.yar"}, {"one"}, c.target));
        EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
        EXPECT_EQ("", progress());
        Lines args = linesOf(readFile(argsFile()));
        if (c.args[1] == "-M") {
            ASSERT_EQ(4u, args.size());
            EXPECT_EQ(std::string("yara"), fs::path(args[2]).filename().string().substr(0, 4));
            // The manifest goes with the work.
            EXPECT_FALSE(fs::exists(args[2]));
            args.erase(args.begin() + 2);
        }
        EXPECT_EQ(c.args, args);
        fs::remove(argsFile());
    }
}

// Rule names come from the work: one holding a line break cannot add a line.
TEST_F(ActionTest, AFailingScannerWarnsForEachRule) {
    const std::string forged = "two\n_E():forged";
    fakeScanner(
        "printf 'one /early\\nth\\rree /x\\n'\necho >&2\necho 'error: could not compile' >&2\n"
        "echo 'later' >&2\nexit 1\n");
    const ProgramResult run =
        runAction(actionWork(kId, {"one.yar"}, {"one", forged, "th\rree"}, pathTarget("/")));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_EQ((Lines{"_H(one):/early", "_W(one):error: could not compile",
                     "_W(two%0A_E():forged):error: could not compile", "_H(th%0Dree):/x",
                     "_W(th%0Dree):error: could not compile"}),
              linesOf(progress()));
}

// A scanner still running at the limit is ended: each rule gets its hits so
// far and a warning. The limit of 1 s still leaves the scanner 10 s.
TEST_F(ActionTest, ASlowScannerIsEndedAtTheLimit) {
    const fs::path pidFile = tree.root() / "scanner.pid";
    fakeScanner("echo $$ >" + shell_quote(pidFile.string()) + "\necho 'one /a'\nexec sleep 120\n");
    const SteadyClock::time_point started = SteadyClock::now();
    const ProgramResult run = runAction(
        actionWork(kId, {"one.yar"}, {"one", "two"}, pathTarget("/"), ",\"max_run_secs\":1"));
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_GE(SteadyClock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ((Lines{"_H(one):/a", "_W(one):Evaluation did not complete",
                     "_W(two):Evaluation did not complete"}),
              linesOf(progress()));
    const pid_t scanner = std::stoi(readFile(pidFile));
    EXPECT_TRUE(waitFor([scanner] { return processEnded(scanner); }, std::chrono::seconds(10)));
}

// An action killed during a real scan: its record says the process is gone,
// and its scanner ends with it.
TEST_F(ActionTest, AKilledActionIsReportedAndItsScannerEnds) {
    const fs::path big = tree.root() / "big";
    { std::ofstream(big.string()).close(); }
    fs::resize_file(big, 1ull << 40);  // sparse: a scan that keeps busy
    const boost::shared_ptr<zelvor::common::Subprocess> action =
        startAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("big")));
    const unsigned int sarvik = static_cast<unsigned int>(action->pid());
    pid_t scanner = 0;
    ASSERT_TRUE(zelvor::testing::waitForScannerOn(sarvik, big, scanner));
    EXPECT_EQ("_P():Starting\n", progress());
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(sarvik), SIGKILL));
    action->wait(10, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, 0);
    EXPECT_EQ("_E(): Process not found. Evaluation may have terminated abnormally\n", progress());
    EXPECT_TRUE(waitFor([scanner] { return processEnded(scanner); }, std::chrono::seconds(10)))
        << "scanner " << scanner;
    if (!processEnded(scanner)) {
        ::kill(scanner, SIGKILL);
    }
}

// The scanner's captures are kept where the end-of-run sweep of the
// temporary directory does not reach: a scan quiet for longer than the
// sweep's age (here files aged by hand, and a Sarvik run that sweeps meanwhile)
// keeps its hits.
TEST_F(ActionTest, AQuietScanKeepsItsCapturesThroughTheSweep) {
    const fs::path scanned = tree.root() / "scanned";
    const fs::path go = tree.root() / "go";
    fakeScanner("echo 'one /a'\ntouch " + shell_quote(scanned.string()) + "\n" + waitForFile(go) +
                "\necho 'one /b'\n");
    const boost::shared_ptr<zelvor::common::Subprocess> action =
        startAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    ASSERT_TRUE(waitFor([&] { return fs::exists(scanned); }, std::chrono::seconds(60)))
        << action->stdOut() << action->stdErr();
    for (const fs::path& directory : {tree.tmp(), actionDirectory()}) {
        for (const std::string& name : entriesOf(directory)) {
            zelvor::testing::setAge(directory / name, 1000);
        }
    }
    EXPECT_EQ("_P():Starting\n", progress());  // a run that sweeps when it ends
    writeFile(go, "");
    ASSERT_TRUE(action->wait(60, /*killOnTimeout=*/true, false, 0));
    EXPECT_EQ(0, action->exitCode()) << action->stdOut() << action->stdErr();
    EXPECT_EQ((Lines{"_H(one):/a", "_H(one):/b"}), linesOf(progress()));
}

// A start directory on another file system (a tmpfs in a mount namespace of
// the action's own) is copied by reading and writing.
TEST_F(ActionTest, AStartDirectoryOnAnotherFileSystem) {
    const PrivateTmpfs tmpfs(start, "size=1m");
    if (!tmpfs.available()) {
        GTEST_SKIP() << "a private mount namespace is needed: " << tmpfs.unavailableBecause();
    }
    fakeScanner("echo 'one /a'\n");
    writeFile(tmpfs.view(start / "one.yar"), kRuleOne);
    writeFile(tmpfs.view(start / "notes.txt"), "kept");
    writeFile(tmpfs.view(start / "work.json"),
              actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    ::chmod(tmpfs.view(start / "notes.txt").c_str(), 0640);
    const ProgramResult run = runActionThrough(tmpfs.enter(start), ProgramOptions());
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_EQ("_H(one):/a\n", progress());
    EXPECT_EQ("kept", readFile(actionDirectory() / "notes.txt"));
    struct stat copied;
    ASSERT_EQ(0, ::stat((actionDirectory() / "notes.txt").c_str(), &copied));
    EXPECT_EQ(0640u, copied.st_mode & 07777);
    EXPECT_FALSE(fs::exists(tmpfs.view(start / "one.yar")));
}

// The detection's directory appears with its first record: a run that
// cannot write that record (here for the file-size limit) leaves no
// directory, and the id can run later.
TEST_F(ActionTest, AnActionThatCannotWriteItsFirstRecordLeavesTheIdFree) {
    fakeScanner("echo 'one /a'\n");
    writeFile(start / "work.json", actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    const ProgramResult cut = runActionThrough({"/usr/bin/prlimit", "--fsize=0", "--"}, inStart());
    EXPECT_EQ(1, cut.exitStatus) << cut.out << cut.err;
    EXPECT_EQ(0u, cut.out.find("Internal Error: ")) << cut.out;
    EXPECT_EQ(Lines{}, entriesOf(tree.actions()));
    EXPECT_EQ("_P():No progress found.\n", progress());

    EXPECT_EQ(0, runAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/"))).exitStatus);
    EXPECT_EQ("_H(one):/a\n", progress());
}

// A final record beyond the file-size limit fails as an error the record
// keeps, instead of ending the action at "Starting" with a half-written
// record beside it.
TEST_F(ActionTest, ARecordBeyondTheFileSizeLimitFailsAsAnError) {
    fakeScanner("echo 'one /a/path/long/enough/to/fill/the/record/when/repeated'\n");
    // Each listed rule gets the hit: a record many times the size of the scan's output.
    writeFile(start / "work.json",
              actionWork(kId, {"one.yar"}, Lines(200, "one"), pathTarget("/")));
    const ProgramResult run =
        runActionThrough({"/usr/bin/prlimit", "--fsize=4096", "--"}, inStart());
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    const std::string shown = progress();
    EXPECT_EQ(0u, shown.find("_E():Caught execution error: Failed to write file: ")) << shown;
    EXPECT_NE(std::string::npos, shown.find(". Last Error: " + std::to_string(EFBIG) + "\n"))
        << shown;
    for (const std::string& name : entriesOf(actionDirectory())) {
        EXPECT_NE(0u, name.find(".progress.json.")) << name;
    }
}

// An action killed while it scans: the next Sarvik run to end removes the
// rule copies its record lists and its scanner's captures; the other files
// stay until the directory is a day old.
TEST_F(ActionTest, WhatAKilledActionLeftIsRemoved) {
    const fs::path scanned = tree.root() / "scanned";
    fakeScanner("echo 'one /a'\ntouch " + shell_quote(scanned.string()) + "\nexec sleep 120\n");
    const boost::shared_ptr<zelvor::common::Subprocess> action =
        startAction(actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    ASSERT_TRUE(waitFor([&] { return fs::exists(scanned); }, std::chrono::seconds(60)))
        << action->stdOut() << action->stdErr();
    ASSERT_EQ(0, ::kill(action->pid(), SIGKILL));
    action->wait(10, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, 0);
    EXPECT_EQ("_E(): Process not found. Evaluation may have terminated abnormally\n", progress());
    // The unlisted rule file is a copy like the work file: it stays.
    EXPECT_EQ((Lines{".lock", "my rules.yar", "progress.json", "top.vantro.yara", "work.json"}),
              entriesOf(actionDirectory()));
}

// A work file named by its absolute path is read as it stands.
TEST_F(ActionTest, AnAbsoluteWorkFileIsReadAsItStands) {
    fakeScanner("echo 'one /a'\n");
    writeFile(start / "work.json", actionWork(kId, {"one.yar"}, {"one"}, pathTarget("/")));
    const ProgramResult run =
        tree.runSarvik({"action", "--work-file", (start / "work.json").string()}, inStart());
    EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
    EXPECT_EQ("_H(one):/a\n", progress());
}

// The action's log is never written through a link put in its place, to a
// file that exists or to one the link would create.
TEST_F(ActionTest, TheLogIsNeverWrittenThroughALink) {
    fakeScanner("exit 0\n");
    writeFile(tree.root() / "victim", "keep");
    const struct {
        const char* what;
        fs::path target;
    } cases[] = {{"to a file", tree.root() / "victim"}, {"dangling", tree.root() / "created"}};
    unsigned int id = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        fs::remove(start / "Sarvik.foreground.log");
        fs::create_symlink(c.target, start / "Sarvik.foreground.log");
        const ProgramResult run =
            runAction(actionWork(id, {}, {}, pathTarget("/"), ",\"loglevel\":\"debug\""));
        EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
        EXPECT_EQ("", progress(id));
    }
    EXPECT_EQ("keep", readFile(tree.root() / "victim"));
    EXPECT_FALSE(fs::exists(tree.root() / "created"));
}

}  // namespace
