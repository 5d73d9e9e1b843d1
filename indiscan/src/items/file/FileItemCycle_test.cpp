// A FileItem question through the programs, as the agent asks it: Sarvik in
// a test installation tree queues the work, the job runner Pellrin runs it
// through the sample bootstrap template (Sarvik in the background), and the
// next run of the same question prints the stored hits (test builds only).
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FileHasher.hpp"
#include "HeldInChild.hpp"
#include "InstallationTree.hpp"
#include "LogCapture.hpp"
#include "Pellrin.hpp"
#include "PellrinJob.hpp"
#include "PosixFileDescriptor.hpp"
#include "QuestionEncoder.hpp"
#include "QueueTestSupport.hpp"
#include "TempFile.hpp"
#include "WorkingDirectoryRestore.hpp"
#include "yara/YaraTargets.hpp"

namespace fs = boost::filesystem;
using zelvor::pln::PellrinJob;
using zelvor::testing::entriesIn;
using zelvor::testing::HeldInChild;
using zelvor::testing::InstallationTree;
using zelvor::testing::LockHolder;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::writeFile;

namespace {

const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
const std::string kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FileItemCycle : public ::testing::Test {
protected:
    FileItemCycle() {
        fs::create_directories(data);
        writeFile(abc, "abc");
        writeFile(data / "skipped.txt", "abc");
        writeFile(tree.tools() / "FileItem-Blacklist.txt", "# kept out\n.*/skipped\\.txt\n");
    }

    ProgramResult sensor(const QuestionSpec& question) {
        const ProgramResult r = tree.runSensor("FileItem", question);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
        return r;
    }

    // The answer of a question queued for the background: when the job runner
    // has not ended within the foreground's wait (a loaded machine), the
    // stored answer is taken by asking again once the runner is idle.
    std::string answered(const QuestionSpec& question) {
        const std::string first = sensor(question).out;
        if (first.compare(0, 5, "_P():") != 0) {
            return first;
        }
        EXPECT_TRUE(tree.waitUntilIdle());
        return sensor(question).out;
    }

    size_t pending() const { return entriesIn(tree.jobs() / "Pending"); }
    size_t complete() const { return entriesIn(tree.jobs() / "Complete"); }

    InstallationTree tree;
    const fs::path data = tree.root() / "data";
    const fs::path abc = data / "abc.txt";
};

}  // namespace

TEST_F(FileItemCycle, QueuedThenAnsweredFromTheStoredResult) {
    const QuestionSpec question{
        {
            {"ioc00001",
             {{'9', '0', abc.string()},
              {'A', '0', kAbcMd5},
              {'B', '0', kAbcSha1},
              {'C', '0', "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"}}},
            {"ioc00002", {{'9', '0', "/usr/bin/ls"}, {'0', '0', "ls"}, {'I', '0', "usr/bin"}}},
            {"ioc00003", {{'9', '0', abc.string()}, {'8', '0', "3"}, {'A', '0', kAbcSha1}}},
            {"ioc00004", {{'9', '0', (data / "skipped.txt").string()}, {'A', '0', kAbcMd5}}},
            {"ioc00005", {{'9', '0', abc.string()}, {'D', '0', "txt"}, {'H', '0', "executable"}}},
            {"ioc00006", {{'9', '0', (data / "missing.txt").string()}}},
        },
        {}};

    {
        // A runner already busy: the job stays queued until the next one.
        const zelvor::pln::Pellrin queue(tree.tools().string(), false);
        LockHolder busyRunner(queue.execLockFile());
        EXPECT_EQ("_P():Submitted new job\n", sensor(question).out);
    }
    ASSERT_EQ(1u, pending());
    const fs::path jobFile = *fs::directory_iterator(tree.jobs() / "Pending");
    const PellrinJob::Ptr job = PellrinJob::fromFile(jobFile.string());
    EXPECT_EQ(120u, job->timeoutSeconds);
    EXPECT_EQ(680u, job->expireSeconds);

    const ProgramResult runner = tree.runPellrin();
    EXPECT_EQ(0, runner.exitStatus) << runner.err;
    // The answer, and beside it the lsof listing and the live set it gave.
    ASSERT_EQ(3u, complete());
    EXPECT_TRUE(fs::exists(tree.jobs() / "Complete" / "lsof.xml"));
    EXPECT_TRUE(fs::exists(tree.jobs() / "Complete" / "fileitem-live-files.xml"));
    EXPECT_EQ(0u, pending());

    // The stored output as it is, followed by the line end of its entry.
    const std::string answer = "_H(ioc00001):[atrest] FileItem: " + abc.string() + "\n" +
                               "_H(ioc00002):[atrest] FileItem: /usr/bin/ls\n"
                               "_U(ioc00005):Indicator Item Not Yet Implemented: PeType\n"
                               "\n";
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(answer, sensor(question).out) << run;
    }
    EXPECT_EQ(0u, pending());
    ASSERT_TRUE(tree.waitUntilIdle());
    EXPECT_EQ(0u, entriesIn(tree.tmp()));
}

// A file only a running process knows: found through lsof, stored as the
// live set, and found again from the stored set by the next question.
TEST_F(FileItemCycle, OpenFilesOfRunningProcessesAreCandidates) {
    const fs::path held = data / "held-open-by-a-child.bin";
    writeFile(held, "abc");
    HeldInChild child(
        [&held](const std::function<void()>& holdUntilReleased) {
            const int fd = ::open(held.c_str(), O_RDONLY);
            if (fd < 0) {
                throw std::runtime_error("open failed");
            }
            holdUntilReleased();
            ::close(fd);
        },
        "the child could not open the file");

    const std::string hit = "_H(ioc00001):[live] FileItem: " + held.string() + "\n";
    const QuestionSpec first{{{"ioc00001", {{'0', '0', held.filename().string()}}}}, {}};
    const std::string answer = answered(first);
    EXPECT_NE(std::string::npos, answer.find(hit)) << answer;
    ASSERT_TRUE(tree.waitUntilIdle());

    zelvor::pln::Pellrin queue(tree.tools().string(), false);
    const zelvor::pln::PellrinJobResult::Ptr stored = queue.getResult("fileitem-live-files", 600);
    ASSERT_TRUE(stored);
    EXPECT_NE(std::string::npos, stored->stdOut.find(held.string()));

    // Another question: answered from the stored set, so without a source tag.
    const QuestionSpec second{
        {{"ioc00001", {{'0', '0', held.filename().string()}, {'A', '0', kAbcMd5}}}}, {}};
    const std::string again = answered(second);
    EXPECT_NE(std::string::npos, again.find("_H(ioc00001):FileItem: " + held.string() + "\n"))
        << again;
}

// Files that malware keeps open under names lsof can only print escaped: a
// line feed, a tab, a byte that is not UTF-8, a trailing blank, and one
// deleted after it was opened. A background FileItem question (lsof run, the
// set stored) hashes every one of them; the manifest of a live-files YARA
// scan (the stored set read back) names every one so that the scanner
// reaches it. (Their size comes first in the question: a hash of every file
// this machine holds open could take long.)
TEST_F(FileItemCycle, OpenFilesWithNamesLsofEscapesAreFound) {
    const std::string token = "odd-marker-" + zelvor::common::TempFile::randomPart();
    const std::string content = token + std::string(1187 - token.size(), '.');
    const std::vector<std::string> names = {"line\nfeed", "tab\tname", "bad\xffname", "trail ",
                                            "gone"};
    std::vector<zelvor::common::PosixFileDescriptor> held;
    for (const std::string& name : names) {
        writeFile(data / name, content);
        held.emplace_back(::open((data / name).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_LE(0, static_cast<int>(held.back()));
    }
    fs::remove(data / "gone");
    writeFile(data / "copy", content);
    const std::string md5 = zelvor::common::FileHasher::MD5(data / "copy");
    fs::remove(data / "copy");
    // The deleted file and the one whose name holds a line feed by their
    // descriptors, the others by their names.
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); ++i) {
        paths.push_back(names[i] == "gone" || names[i] == "line\nfeed"
                            ? "/proc/" + std::to_string(::getpid()) + "/fd/" +
                                  std::to_string(static_cast<int>(held[i]))
                            : (data / names[i]).string());
    }

    const QuestionSpec question{{{"ioc00001", {{'8', '0', "1187"}, {'A', '0', md5}}}},
                                {{'F', "0"}}};
    const ProgramResult files = tree.runSensor("FileItem", question, {"--background"});
    ASSERT_EQ(0, files.exitStatus) << files.err;
    for (const std::string& path : paths) {
        EXPECT_NE(std::string::npos, files.out.find("_H(ioc00001):[live] FileItem: " + path + "\n"))
            << path << "\n"
            << files.out;
    }

    const fs::path manifest = tree.root() / "manifest";
    {
        // From the stored set, which reads back whole.
        const zelvor::common::WorkingDirectoryRestore inTree(tree.root().string());
        zelvor::testing::LogCapture log;
        zelvor::indiscan::sensor::yara::list_live_files(manifest.string(), true);
        EXPECT_TRUE(log.contains("Deserializing cached live file evaluations"));
        EXPECT_FALSE(log.contains("Failed to deserialize old live files"));
    }
    const std::string listed = zelvor::testing::readFile(manifest);
    std::string ours;
    for (const std::string& path : paths) {
        EXPECT_NE(std::string::npos, ("\n" + listed).find("\n" + path + "\n")) << path;
        ours += path + "\n";
    }
    writeFile(tree.root() / "ours", ours);
    writeFile(tree.root() / "odd.yar",
              "rule odd { strings: $m = \"" + token + "\" condition: $m }");
    const ProgramResult scan = zelvor::testing::runProgram({(tree.tools() / "yara").string(), "-M",
                                                            (tree.root() / "ours").string(),
                                                            (tree.root() / "odd.yar").string()});
    ASSERT_EQ(0, scan.exitStatus) << scan.err;
    for (const std::string& path : paths) {
        EXPECT_NE(std::string::npos, scan.out.find("odd " + path + "\n")) << path << "\n"
                                                                          << scan.out;
    }
}
