/*
 * Exercises the tool runners against a job queue in the fixture's directory, checking when a
 * stored result is reused, when the tool is started again and which error comes out. lsof is the
 * real program, so its tests need it on the machine; the other tools are small bash scripts whose
 * output names the script that ran, which tells a reused result from a new run. Ages are set
 * through the time stamps of stored results or by moving the fixture's clock, so no test waits for
 * a result to grow old.
 */
#include "ToolRunners.hpp"

#include <gtest/gtest.h>

#include <boost/algorithm/string.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ErrorOf.hpp"
#include "QueueTestSupport.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor::tools;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::errorOf;
using zelvor::testing::kStart;
using zelvor::testing::QueueTreeTest;
using zelvor::testing::writeFile;

namespace {

class ToolRunners : public QueueTreeTest {
protected:
    void SetUp() override {
        // The base class is set up first because the queue is built from its dir and clock. The
        // queue shares that clock, so advancing it in a test ages what the queue has stored.
        QueueTreeTest::SetUp();
        queue = boost::make_shared<Pellrin>(dir.str(), true, clock);
    }
    // Plants a result as if the job had run `age` before kStart: an age of 100 gives the stamps
    // kStart - 100 and kStart + 800.
    void store(const std::string& job, int exitCode, const std::string& out, long age) {
        queue->writeJobResult(job, boost::make_shared<PellrinJobResult>(
                                       exitCode, out, "", kStart - age, kStart - age + 900));
    }
    // A stand-in for a listing tool: prints its arguments, ends with the status.
    std::string tool(const std::string& name, int status) {
        const fs::path path = dir / name;
        // $* joins the arguments with single spaces, so a script "handle-other" called with -a
        // /acceptEula prints "handle-other args:-a /acceptEula", and one called without arguments
        // ends its line right after "args:".
        writeFile(path, "#!/bin/bash\necho \"" + name + " args:$*\"\nexit " +
                            std::to_string(status) + "\n");
        fs::permissions(path, fs::owner_all);
        return path.string();
    }

    Pellrin::Ptr queue;
};

// Runs of spaces count as one separator, so the padding between the columns of a listing yields no
// empty words.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    boost::split(out, line, boost::is_any_of(" "), boost::token_compress_on);
    return out;
}

struct WindowsTool {
    // Of the three numbers, the first is the time limit of a run and the third the greatest age at
    // which a stored result is still taken; these are the two the tests vary.
    PellrinJobResult::Ptr (*run)(const Pellrin::Ptr&, unsigned int, unsigned int, unsigned int,
                                 const std::string&);
    // Also the key under which the queue stores the result, as the getResult(c.job, ...) check
    // relies on.
    const char* job;
    const char* args;  // what the tool is given after its path
    const char* fileName;
};

const WindowsTool kWindowsTools[] = {
    {execute_kimbrel, "kimbrel", "", "Kimbrel.exe"},
    {execute_sysinternals_listdlls, "listdlls", "/acceptEula", "listdlls.exe"},
    {execute_sysinternals_handle, "handle", "-a /acceptEula", "handle.exe"},
};

// Keeps a second thread of this process alive while it exists.
class SecondThread {
public:
    SecondThread()
        : _thread([this] {
              std::unique_lock<std::mutex> lock(_mutex);
              _done.wait(lock, [this] { return _stop; });
          }) {}
    ~SecondThread() {
        {
            // Set under the mutex, so the change cannot fall between the waiting thread's test of
            // _stop and its going to sleep, where the notification would be lost and join() would
            // hang.
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _done.notify_one();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _done;
    bool _stop = false;
    // Declared last: members are built in this order, and the thread uses the other three as soon
    // as it starts.
    std::thread _thread;
};

}  // namespace

// The real lsof: one line per open file, whatever the number of threads,
// under the nine columns the live-file reader expects.
TEST_F(ToolRunners, LsofListsEachOpenFileOnce) {
    const fs::path marker = dir / "open-marker.txt";
    std::ofstream held(marker.string());
    ASSERT_TRUE(held.good());
    // With two threads in this process, a listing with a row per thread would show the marker more
    // than once and fail the count of 1 below.
    SecondThread thread;

    const PellrinJobResult::Ptr result = execute_lsof(queue, 60, 900, 600);
    ASSERT_TRUE(result);
    EXPECT_EQ(0, result->exitCode) << result->stdErr;
    std::istringstream lines(result->stdOut);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ((std::vector<std::string>{"COMMAND", "PID", "USER", "FD", "TYPE", "DEVICE",
                                        "SIZE/OFF", "NODE", "NAME"}),
              words(header));
    int markerLines = 0;
    for (std::string line; std::getline(lines, line);) {
        // The name is the last column, so the marker's row ends with its path; the space before it
        // rules out a longer path with the same ending.
        if (boost::ends_with(line, " " + marker.string())) {
            ++markerLines;
            EXPECT_EQ(9u, words(line).size()) << line;
            EXPECT_EQ(std::to_string(::getpid()), words(line)[1]) << line;
        }
    }
    EXPECT_EQ(1, markerLines);
    // Stored for the next callers.
    const PellrinJobResult::Ptr stored = queue->getResult("lsof", 600);
    ASSERT_TRUE(stored);
    EXPECT_EQ(result->stdOut, stored->stdOut);
}

// The stored listing has age 100: a caller that allows 600 gets it, one that allows 60 makes lsof
// run again. A real listing is known by its header, which starts with COMMAND at position 0.
TEST_F(ToolRunners, LsofReusesOnlyYoungSuccessfulResults) {
    store("lsof", 0, "stored listing", 100);
    EXPECT_EQ("stored listing", execute_lsof(queue, 60, 900, 600)->stdOut);
    // Too old for this caller: run again and stored in its place.
    const PellrinJobResult::Ptr fresh = execute_lsof(queue, 60, 900, 60);
    EXPECT_EQ(0u, fresh->stdOut.find("COMMAND"));
    EXPECT_EQ(fresh->stdOut, queue->getResult("lsof", 600)->stdOut);

    // Age 0 is within the limit of 600, so only the exit code 1 can keep this result from being
    // reused.
    store("lsof", 1, "failed listing", 0);
    EXPECT_EQ(0u, execute_lsof(queue, 60, 900, 600)->stdOut.find("COMMAND"));
}

TEST_F(ToolRunners, LsofFailures) {
    // The look-up's own failure is passed on as it is.
    writeFile(queue->completeJobsDir() / "lsof.xml", "<broken");
    const std::string lookupError = errorOf([this] { execute_lsof(queue, 60, 900, 600); });
    EXPECT_EQ(0u, lookupError.find("Invalid job result in: ")) << lookupError;

    // A run that cannot even start (no place for its output).
    fs::remove(queue->completeJobsDir() / "lsof.xml");
    // The broken record had to go first, or the look-up would fail again before a run was tried.
    fs::remove_all(tmp());
    EXPECT_EQ("lsof failed or is not available",
              errorOf([this] { execute_lsof(queue, 60, 900, 600); }));
}

TEST_F(ToolRunners, WindowsToolsRunTheirCommandLines) {
    for (const WindowsTool& c : kWindowsTools) {
        // A failed run is returned, stored, and never reused.
        const std::string failing = tool(std::string(c.job) + "-failing", 3);
        for (int call = 0; call < 2; ++call) {
            const PellrinJobResult::Ptr r = c.run(queue, 60, 900, 600, failing);
            EXPECT_EQ(3, r->exitCode) << c.job;
            EXPECT_EQ(std::string(c.job) + "-failing args:" + c.args + "\n", r->stdOut);
        }
        EXPECT_EQ(3, queue->getResult(c.job, 600)->exitCode) << c.job;

        // A successful run is reused while young enough.
        const std::string working = tool(std::string(c.job) + "-working", 0);
        // The result in store is the failing run's, still young enough; getting 0 instead of its 3
        // shows that the tool was run again.
        EXPECT_EQ(0, c.run(queue, 60, 900, 600, working)->exitCode) << c.job;
        const std::string other = tool(std::string(c.job) + "-other", 0);
        // The call is given the "-other" script but the text names "-working", so the answer came
        // from the store.
        EXPECT_EQ(std::string(c.job) + "-working args:" + c.args + "\n",
                  c.run(queue, 60, 900, 600, other)->stdOut);
        // The stored result is now 61 old and the next call allows 60, so the "-other" script runs
        // at last.
        clock->advance(61);
        EXPECT_EQ(std::string(c.job) + "-other args:" + c.args + "\n",
                  c.run(queue, 60, 900, 60, other)->stdOut);
    }
}

TEST_F(ToolRunners, WindowsToolsThatCannotRunNameThemselves) {
    const std::string present = tool("present", 0);
    fs::remove_all(tmp());  // no run can start
    for (const WindowsTool& c : kWindowsTools) {
        EXPECT_EQ(std::string(c.fileName) + " was not found",
                  errorOf([&] { c.run(queue, 60, 900, 600, ""); }));
        EXPECT_EQ(std::string(c.fileName) + " was not found",
                  errorOf([&] { c.run(queue, 60, 900, 600, (dir / "absent").string()); }));
        // Here the file exists and only the start fails, so the message differs from the two cases
        // above, an empty path and a path to no file.
        EXPECT_EQ(std::string("Failed to execute ") + c.fileName,
                  errorOf([&] { c.run(queue, 60, 900, 600, present); }));
    }
}

// No tool can hold up a question beyond its time limit.
TEST_F(ToolRunners, ToolsRunUnderTheirTimeLimit) {
    const fs::path hanging = dir / "hanging";
    // exec puts sleep in the place of the shell, so ending that one process leaves no child behind
    // to sleep on.
    writeFile(hanging, "#!/bin/bash\nexec sleep 600\n");
    fs::permissions(hanging, fs::owner_all);
    const PellrinJobResult::Ptr r =
        execute_sysinternals_handle(queue, 1, 900, 600, hanging.string());
    // A run cut off by its limit is not raised as an error: it comes back as a result with exit
    // code 1 and the reason in stdOut.
    EXPECT_EQ(1, r->exitCode);
    EXPECT_EQ("Process did not complete in time", r->stdOut);
}
