#include "background/ToolRunners.hpp"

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
        QueueTreeTest::SetUp();
        queue = boost::make_shared<Pellrin>(dir.str(), true, clock);
    }
    void store(const std::string& job, int exitCode, const std::string& out, long age) {
        queue->writeJobResult(job, boost::make_shared<PellrinJobResult>(
                                       exitCode, out, "", kStart - age, kStart - age + 900));
    }
    // A stand-in for a listing tool: prints its arguments, ends with the status.
    std::string tool(const std::string& name, int status) {
        const fs::path path = dir / name;
        writeFile(path, "#!/bin/bash\necho \"" + name + " args:$*\"\nexit " +
                            std::to_string(status) + "\n");
        fs::permissions(path, fs::owner_all);
        return path.string();
    }

    Pellrin::Ptr queue;
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    boost::split(out, line, boost::is_any_of(" "), boost::token_compress_on);
    return out;
}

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
    std::thread _thread;
};

}  // namespace

// The real lsof: one line per open file, whatever the number of threads,
// under the nine columns the live-file reader expects.
TEST_F(ToolRunners, LsofListsEachOpenFileOnce) {
    const fs::path marker = dir / "open-marker.txt";
    std::ofstream held(marker.string());
    ASSERT_TRUE(held.good());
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

TEST_F(ToolRunners, LsofReusesOnlyYoungSuccessfulResults) {
    store("lsof", 0, "stored listing", 100);
    EXPECT_EQ("stored listing", execute_lsof(queue, 60, 900, 600)->stdOut);
    // Too old for this caller: run again and stored in its place.
    const PellrinJobResult::Ptr fresh = execute_lsof(queue, 60, 900, 60);
    EXPECT_EQ(0u, fresh->stdOut.find("COMMAND"));
    EXPECT_EQ(fresh->stdOut, queue->getResult("lsof", 600)->stdOut);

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
    fs::remove_all(tmp());
    EXPECT_EQ("lsof failed or is not available",
              errorOf([this] { execute_lsof(queue, 60, 900, 600); }));
}

// No tool can hold up a question beyond its time limit.
TEST_F(ToolRunners, ToolsRunUnderTheirTimeLimit) {
    const fs::path hanging = dir / "hanging";
    writeFile(hanging, "#!/bin/bash\nexec sleep 600\n");
    fs::permissions(hanging, fs::owner_all);
    const PellrinJobResult::Ptr r = run_tool_now(queue, "hanging", hanging.string(), 1, 900);
    EXPECT_EQ(1, r->exitCode);
    EXPECT_EQ("Process did not complete in time", r->stdOut);
}
