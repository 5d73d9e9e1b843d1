// The "Yara" handler, called in-process from the installation directory of a
// test tree with fake scanners in place of Tools/Vantro/yara, and through the
// programs with the real scanner.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"
#include "ScannerProcesses.hpp"
#include "ShellQuote.hpp"
#include "Subprocess.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"
#include "TestInstallation.hpp"
#include "WorkingDirectoryRestore.hpp"
#include "yara/YaraHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::FeatureSpec;
using zelvor::testing::InstallationTree;
using zelvor::testing::linesOf;
using zelvor::testing::processEnded;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::waitFor;
using zelvor::testing::workFeaturesFromRecords;
using zelvor::testing::workInputFromRecords;
using zelvor::testing::writeFile;

namespace {

typedef std::vector<std::string> Lines;
typedef std::chrono::steady_clock SteadyClock;

const std::string kId = "abcd1234";
const std::string kRule = "rule r { condition: true }";

std::string yaraInput(const std::string& target, const std::string& rule = kRule,
                      const std::string& id = kId) {
    return workInputFromRecords(id + "@#$*!@" + rule + "@#$*!@" + target);
}

std::string features(const std::vector<FeatureSpec>& specs) {
    return workFeaturesFromRecords(zelvor::testing::featureRecords(specs));
}
const std::string kKeepGoing = features({{'F', "0"}});

void writeScript(const fs::path& path, const std::string& content) {
    zelvor::testing::writeFile(path, content);
    ::chmod(path.c_str(), 0755);
}

size_t filesUnder(const fs::path& dir) {
    size_t count = 0;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        count += fs::is_regular_file(it->path()) ? 1 : 0;
    }
    return count;
}

std::string hit(const std::string& line) {
    return "_H(" + kId + "):" + line;
}

class YaraHandlerTest : public ::testing::Test {
protected:
    YaraHandlerTest() : _inTree(tree.root().string()) {}

    // A shell script in place of the scanner.
    void fakeScanner(const std::string& body) {
        fs::remove(tree.tools() / "yara");
        writeScript(tree.tools() / "yara", "#!/bin/sh\n" + body);
    }
    // A fake that records its arguments, one per line, and a copy of the
    // rule file, then runs the body.
    void recordingScanner(const std::string& body = "") {
        const std::string rules = zelvor::common::shell_quote(ruleCopy().string());
        fakeScanner("printf '%s\\n' \"$@\" >" + zelvor::common::shell_quote(argsFile().string()) +
                    "\ncase \"$2\" in -M) cp \"$4\" " + rules + "; cp \"$3\" " +
                    zelvor::common::shell_quote(manifestCopy().string()) + ";; *) cp \"$3\" " +
                    rules + ";; esac\n" + body);
    }
    fs::path argsFile() const { return tree.root() / "args.txt"; }
    fs::path ruleCopy() const { return tree.root() / "rule.copy"; }
    fs::path manifestCopy() const { return tree.root() / "manifest.copy"; }

    Lines run(const std::string& input, const std::string& featureText = "",
              unsigned int selfKill = 0, bool background = true) {
        const DocumentTypeHandler::ResultLines::Ptr lines =
            handler.evaluate(background, selfKill, featureText, input);
        return Lines(lines->begin(), lines->end());
    }

    InstallationTree tree;

private:
    zelvor::common::WorkingDirectoryRestore _inTree;

protected:
    YaraHandler handler;
};

TEST_F(YaraHandlerTest, ScannerOutcomes) {
    std::string forty;
    for (int i = 1; i <= 40; ++i) {
        forty += "echo 'r /f" + std::to_string(i) + "'\n";
    }
    Lines first32;
    for (int i = 1; i <= 32; ++i) {
        first32.push_back(hit("r /f" + std::to_string(i)));
    }
    const struct {
        const char* what;
        std::string script;
        std::string features;
        Lines expected;
    } cases[] = {
        {"fails", "exit 1\n", kKeepGoing, {"_E():Failed to execute yara"}},
        {"fails after printing",
         "echo 'r /x'\nexit 2\n",
         kKeepGoing,
         {"_E():Failed to execute yara"}},
        {"prints nothing", "exit 0\n", kKeepGoing, {}},
        {"repeats a line",
         "echo 'r /a'\necho 'r /b'\necho 'r /a'\n",
         kKeepGoing,
         {hit("r /a"), hit("r /b")}},
        // Only the line end goes: "/trail " is a file, "/trail" may be none.
        {"blanks around a line",
         "echo 'r /trail '\nprintf 'r /cr \\r\\n'\necho '  r /a'\n",
         kKeepGoing,
         {hit("r /trail "), hit("r /cr "), hit("  r /a")}},
        // Entries left out for the scanner's own limits: its hits stand, with
        // a warning that says why instead of a clean miss.
        {"incomplete",
         "echo 'r /a'\necho >&2\necho 'Incomplete scan: 1 entry left out' >&2\n"
         "echo 'Skipped /b: Too many open files' >&2\nexit 3\n",
         kKeepGoing,
         {hit("r /a"), "_W(" + kId + "):Incomplete scan: 1 entry left out"}},
        {"incomplete without a reason",
         "exit 3\n",
         kKeepGoing,
         {"_W(" + kId + "):Evaluation did not complete"}},
        {"blank lines", "echo\necho '  '\necho 'r /a'\n", kKeepGoing, {hit("r /a")}},
        {"40 lines", forty, kKeepGoing, first32},
        {"40 lines, stop-on-first-hit absent", forty, "", {hit("r /f1")}},
        {"40 lines, stop-on-first-hit on", forty, features({{'F', "1"}}), {hit("r /f1")}},
        {"3rd party off", forty, features({{'3', "0"}}), {"_I():3rd Party support disabled"}},
        {"3rd party on", forty, features({{'3', "1"}}), {hit("r /f1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeScanner(c.script);
        EXPECT_EQ(c.expected, run(yaraInput("/"), c.features));
    }
}

// An id holding a line break cannot start a line of its own.
TEST_F(YaraHandlerTest, IdIsEscapedInHitLines) {
    fakeScanner("echo 'r /a'\n");
    EXPECT_EQ(Lines{"_H(ab%0Acd%0D12):r /a"}, run(yaraInput("/", kRule, "ab\ncd\r12")));
}

TEST_F(YaraHandlerTest, CommandLines) {
    fs::create_directories(tree.root() / "rel dir");
    const fs::path odd = tree.root() / "a $b `c` \\d \"e\" 'f'";
    fs::create_directories(odd);
    const std::string root = tree.root().string();
    const struct {
        std::string target;
        Lines args;  // after "-f", the option and the rule file
    } cases[] = {
        {"/", {"/"}},
        {"rel dir", {root + "/rel dir"}},
        {" rel dir// ", {root + "/rel dir"}},
        {odd.string() + "/", {odd.string()}},
        {"  ", {}},
        {"-P", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("target '" + c.target + "'");
        recordingScanner();
        const std::string rule = "rule q { strings: $a = \"$(x)`y`'z'\" condition: $a }";
        EXPECT_EQ(Lines{}, run(yaraInput(c.target, rule), kKeepGoing));
        const Lines args = linesOf(readFile(argsFile()));
        ASSERT_EQ(3 + c.args.size(), args.size()) << readFile(argsFile());
        EXPECT_EQ("-f", args[0]);
        EXPECT_EQ(c.target == "-P" ? "-P" : "-r", args[1]);
        EXPECT_EQ(rule, readFile(ruleCopy()));
        EXPECT_EQ(c.args, Lines(args.begin() + 3, args.end()));
        // The rule file goes with the evaluation.
        EXPECT_FALSE(fs::exists(args[2]));
        fs::remove(argsFile());
    }
}

// The manifest is written just before the scan, from the file items' live
// files (none yet), and removed with the job.
TEST_F(YaraHandlerTest, LiveFilesScanReadsAManifest) {
    recordingScanner();
    // A file this process holds open is among the live files listed.
    const fs::path held = tree.root() / "held-open.txt";
    std::ofstream holder(held.string());
    EXPECT_EQ(Lines{}, run(yaraInput(" -H "), kKeepGoing));
    const Lines args = linesOf(readFile(argsFile()));
    ASSERT_EQ(4u, args.size());
    EXPECT_EQ("-f", args[0]);
    EXPECT_EQ("-M", args[1]);
    EXPECT_TRUE(fs::exists(manifestCopy()));
    const Lines listed = linesOf(readFile(manifestCopy()));
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), held.string()));
    EXPECT_EQ(kRule, readFile(ruleCopy()));
    EXPECT_FALSE(fs::exists(args[2]));
    EXPECT_FALSE(fs::exists(args[3]));
}

TEST_F(YaraHandlerTest, MissingTargetIsAMissWithoutScanOrCache) {
    recordingScanner("echo 'r /a'\n");
    const std::string withCache = features({{'F', "0"}, {'C', "cid"}});
    EXPECT_EQ(Lines{}, run(yaraInput("no/such/path"), withCache));
    EXPECT_FALSE(fs::exists(argsFile()));
    EXPECT_TRUE(fs::is_empty(tree.cache()));
}

TEST_F(YaraHandlerTest, CacheAnswersTheSameQuestion) {
    const std::string withCache = features({{'F', "0"}, {'C', "cid"}});
    fakeScanner("echo 'r /a'\necho 'r /b'\n");
    const Lines expected{hit("r /a"), hit("r /b")};
    EXPECT_EQ(expected, run(yaraInput("/"), withCache));

    fakeScanner("exit 1\n");
    EXPECT_EQ(expected, run(yaraInput("/"), withCache));
    // In the foreground too, without queueing anything.
    EXPECT_EQ(expected, run(yaraInput("/"), withCache, 0, /*background=*/false));
    EXPECT_EQ(0u, filesUnder(tree.jobs()));
    // Another question is not answered from it.
    EXPECT_EQ(Lines{"_E():Failed to execute yara"}, run(yaraInput("/tmp"), withCache));
    // No-hit answers are kept too.
    fakeScanner("exit 0\n");
    EXPECT_EQ(Lines{}, run(yaraInput("/tmp"), withCache));
    fakeScanner("echo 'r /late'\n");
    EXPECT_EQ(Lines{}, run(yaraInput("/tmp"), withCache));
}

// The scanner's deadline comes 2 s before the run's end: hits found by then
// are the answer, and the scanner is ended.
TEST_F(YaraHandlerTest, DeadlineBeforeTheRunsEnd) {
    const fs::path pidFile = tree.root() / "scanner.pid";
    fakeScanner("echo $$ >" + pidFile.string() + "\necho 'r /a'\necho 'r /b'\nexec sleep 60\n");
    const SteadyClock::time_point start = SteadyClock::now();
    EXPECT_EQ((Lines{hit("r /a"), hit("r /b")}), run(yaraInput("/"), kKeepGoing, 4));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(4));
    const int pid = std::stoi(readFile(pidFile));
    EXPECT_TRUE(waitFor([pid] { return processEnded(pid); }, std::chrono::seconds(5)));

    // Nothing found by then: the timeout error.
    fakeScanner("exec sleep 60\n");
    EXPECT_EQ(Lines{"_E():Yara execution did not yield results before timeout reached"},
              run(yaraInput("/"), kKeepGoing, 4));

    // No time left: no scan at all.
    recordingScanner();
    EXPECT_EQ(Lines{"_E():Yara execution did not yield results before timeout reached"},
              run(yaraInput("/"), kKeepGoing, 2));
    EXPECT_FALSE(fs::exists(argsFile()));
}

// With stop-on-first-hit the first complete line ends the scan.
TEST_F(YaraHandlerTest, FirstHitEndsTheScan) {
    fakeScanner("printf 'r /a\\nr /b\\nr /partial'\nexec sleep 60\n");
    const SteadyClock::time_point start = SteadyClock::now();
    EXPECT_EQ(Lines{hit("r /a")}, run(yaraInput("/")));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(10));
}

TEST_F(YaraHandlerTest, MalformedInputAndEmptyInput) {
    recordingScanner();
    EXPECT_EQ(Lines{"_E():Invalid input: Parsing Exception in input field 'input' at position 14. "
                    "Empty yara rule"},
              run(workInputFromRecords("abcd1234@#$*!@@#$*!@/")));
    EXPECT_EQ(Lines{}, run(""));
    EXPECT_FALSE(fs::exists(argsFile()));
}

// The real scanner over a small tree, through the handler.
TEST_F(YaraHandlerTest, RealScanner) {
    const fs::path dir = tree.root() / "scan me";
    fs::create_directories(dir / "deep" / "er");
    writeFile(dir / "top", "xx needle xx");
    writeFile(dir / "deep" / "er" / "a $b 'c'", "needle");
    writeFile(dir / "deep" / "plain", "haystack");
    const std::string rule = "rule needle { strings: $n = \"needle\" condition: $n }";
    Lines lines = run(yaraInput("scan me/", rule), kKeepGoing);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((Lines{hit("needle " + (dir / "deep" / "er" / "a $b 'c'").string()),
                     hit("needle " + (dir / "top").string())}),
              lines);
}

// --- Through the programs -------------------------------------------------

// Starts "Sarvik sensor --background" on a work file of the tree, without
// waiting; its process id is the Subprocess's.
boost::shared_ptr<zelvor::common::Subprocess> startBackgroundRun(const InstallationTree& tree,
                                                                 const std::string& input,
                                                                 const std::string& featureText) {
    const fs::path work = tree.writeWorkFile("Yara", input, featureText);
    return tree.startSarvik({"sensor", "--background", "--work-file", work.string()});
}

// A question asked twice: the first run queues it, the job runner answers it
// in the background with the real scanner, the second run prints the answer.
TEST(YaraThroughThePrograms, QuestionEndToEnd) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    const fs::path dir = tree.root() / "files";
    fs::create_directories(dir);
    writeFile(dir / "one", "a marker b");
    const std::string rule = "rule marked { strings: $m = \"marker\" condition: $m }";
    const fs::path work = tree.writeWorkFile("Yara", yaraInput("files", rule), kKeepGoing);
    const ProgramResult first = tree.runSarvik({"sensor", "--work-file", work.string()});
    ASSERT_EQ(0, first.exitStatus) << first.out << first.err;
    // A stored answer is printed as the job printed it, with a line feed after it.
    const std::string expected = hit("marked " + (dir / "one").string()) + "\n\n";
    if (first.out != expected) {
        ASSERT_TRUE(tree.waitUntilIdle());
        const fs::path again = tree.writeWorkFile("Yara", yaraInput("files", rule), kKeepGoing);
        const ProgramResult second = tree.runSarvik({"sensor", "--work-file", again.string()});
        EXPECT_EQ(0, second.exitStatus) << second.err;
        EXPECT_EQ(expected, second.out) << "first: " << first.out;
    }
    EXPECT_TRUE(tree.waitUntilIdle());
}

// A background run holds the rule text, and so the token; the scanner it
// starts leaves it out, but lists a marker process holding the token. In a
// process namespace of their own, so the scan meets only these processes.
TEST(YaraThroughThePrograms, ProcessScanLeavesOutTheSarvikRun) {
    REQUIRE_INSTALLATION_SEAM();
    if (zelvor::testing::runProgram(
            {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"})
            .exitStatus != 0) {
        GTEST_SKIP() << "no process namespace for this test";
    }
    InstallationTree tree;
    const std::string token =
        "tok_" + zelvor::common::TempFile::randomPart() + zelvor::common::TempFile::randomPart();
    const std::string rule = "rule held { strings: $t = \"" + token + "\" condition: $t }";
    const fs::path work = tree.writeWorkFile("Yara", yaraInput("-P", rule), kKeepGoing);
    const fs::path fifo = tree.root() / "never";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // The marker holds the token in its arguments and waits on a FIFO it
    // holds open at both ends.
    const std::string script =
        "sh -c 'read line 0<>\"$1\"' \"$1\" \"$2\" &\n"
        "marker=$!\n"
        "\"$3\" sensor --background --work-file \"$4\" &\n"
        "sarvik=$!\n"
        "wait $sarvik\n"
        "status=$?\n"
        "kill $marker\n"
        "echo \"marker=$marker sarvik=$sarvik status=$status\"\n";
    zelvor::testing::ProgramOptions options;
    options.workingDirectory = tree.root().string();
    options.env["ZELVOR_TEST_CLIENT_DIR"] = tree.rootText();
    options.unsetEnv.push_back("PLN_TIMEOUT_SECS");
    options.deadline = std::chrono::seconds(130);
    const ProgramResult result = zelvor::testing::runProgram(
        {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c", script, "sh",
         token, fifo.string(), (tree.tools() / "Sarvik").string(), work.string()},
        options);
    ASSERT_FALSE(result.timedOut);
    const Lines lines = linesOf(result.out);
    ASSERT_FALSE(lines.empty());
    std::istringstream summary(lines.back());
    std::string marker, sarvik, status;
    summary >> marker >> sarvik >> status;
    ASSERT_EQ("status=0", status) << result.out << result.err;
    Lines hits(lines.begin(), lines.end() - 1);
    EXPECT_NE(hits.end(), std::find(hits.begin(), hits.end(),
                                    hit("held " + marker.substr(marker.find('=') + 1))))
        << result.out;
    EXPECT_EQ(hits.end(), std::find(hits.begin(), hits.end(),
                                    hit("held " + sarvik.substr(sarvik.find('=') + 1))))
        << result.out;
    for (const std::string& line : hits) {
        EXPECT_EQ(0u, line.find("_H(")) << line;
    }
}

// Killing a background run ends the scanner it started.
TEST(YaraThroughThePrograms, KilledRunEndsItsScanner) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    const fs::path big = tree.root() / "big";
    { std::ofstream(big.string()).close(); }
    fs::resize_file(big, 1ull << 40);  // sparse: a scan that keeps busy
    const std::string rule = "rule never { strings: $n = \"never here\" condition: $n }";
    const boost::shared_ptr<zelvor::common::Subprocess> run =
        startBackgroundRun(tree, yaraInput("big", rule), kKeepGoing);
    const unsigned int sarvik = static_cast<unsigned int>(run->pid());
    pid_t scanner = 0;
    ASSERT_TRUE(zelvor::testing::waitForScannerOn(sarvik, big, scanner));
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(sarvik), SIGKILL));
    run->wait(10, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, 0);
    EXPECT_TRUE(waitFor([scanner] { return processEnded(scanner); }, std::chrono::seconds(10)))
        << "scanner " << scanner;
    if (!processEnded(scanner)) {
        ::kill(scanner, SIGKILL);
    }
}

}  // namespace
