/*
 * Runs the Windows tool runners against small scripts that echo their arguments and end with a
 * chosen status. Both tests loop over one table of runners, so the three are held to the same
 * rules for command lines, reuse and error texts. The job names differ, so results stored for one
 * runner do not affect the next, even though they share a queue and a clock.
 */
#include "background/ToolRunners.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "ErrorOf.hpp"
#include "QueueTestSupport.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor::tools;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::errorOf;
using zelvor::testing::QueueTreeTest;
using zelvor::testing::writeFile;

namespace {

class WindowsToolRunners : public QueueTreeTest {
protected:
    void SetUp() override {
        QueueTreeTest::SetUp();
        queue = boost::make_shared<Pellrin>(dir.str(), true, clock);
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

// One runner with what is expected of it. The function pointer lets a single loop body call the
// different runners, which have the same signature.
struct WindowsTool {
    PellrinJobResult::Ptr (*run)(const Pellrin::Ptr&, unsigned int, unsigned int, unsigned int,
                                 const std::string&);
    const char* job;
    const char* args;  // what the tool is given after its path
    const char* fileName;
};

const WindowsTool kWindowsTools[] = {
    {execute_kimbrel, "kimbrel", "", "Kimbrel.exe"},
    {execute_sysinternals_listdlls, "listdlls", "/acceptEula", "listdlls.exe"},
    {execute_sysinternals_handle, "handle", "-a /acceptEula", "handle.exe"},
};

}  // namespace

TEST_F(WindowsToolRunners, WindowsToolsRunTheirCommandLines) {
    for (const WindowsTool& c : kWindowsTools) {
        // A failed run is returned, stored, and never reused.
        const std::string failing = tool(std::string(c.job) + "-failing", 3);
        // The second call finds the failed result of the first one stored and still young, and
        // must run the tool again.
        for (int call = 0; call < 2; ++call) {
            const PellrinJobResult::Ptr r = c.run(queue, 60, 900, 600, failing);
            EXPECT_EQ(3, r->exitCode) << c.job;
            EXPECT_EQ(std::string(c.job) + "-failing args:" + c.args + "\n", r->stdOut);
        }
        // Looked up directly, the failed result is there: it is kept in the queue and passed over
        // only by the runners.
        EXPECT_EQ(3, queue->getResult(c.job, 600)->exitCode) << c.job;

        // A successful run is reused while young enough.
        const std::string working = tool(std::string(c.job) + "-working", 0);
        // The stored exit code 3 is well under 600 seconds old, so a 0 here can only come from a
        // new run.
        EXPECT_EQ(0, c.run(queue, 60, 900, 600, working)->exitCode) << c.job;
        // The scripts print their own names, so the output tells which one ran: the call below is
        // given this script but must return the text of the earlier one.
        const std::string other = tool(std::string(c.job) + "-other", 0);
        EXPECT_EQ(std::string(c.job) + "-working args:" + c.args + "\n",
                  c.run(queue, 60, 900, 600, other)->stdOut);
        // The stored result is now 61 seconds old, one more than the 60 allowed by the next call,
        // so the other script runs at last.
        clock->advance(61);
        EXPECT_EQ(std::string(c.job) + "-other args:" + c.args + "\n",
                  c.run(queue, 60, 900, 60, other)->stdOut);
    }
}

TEST_F(WindowsToolRunners, WindowsToolsThatCannotRunNameThemselves) {
    const std::string present = tool("present", 0);
    fs::remove_all(tmp());  // no run can start
    for (const WindowsTool& c : kWindowsTools) {
        // An empty command falls back to the default relative path, which names no file where the
        // tests run.
        EXPECT_EQ(std::string(c.fileName) + " was not found",
                  errorOf([&] { c.run(queue, 60, 900, 600, ""); }));
        EXPECT_EQ(std::string(c.fileName) + " was not found",
                  errorOf([&] { c.run(queue, 60, 900, 600, (dir / "absent").string()); }));
        // The script exists, so the same failure to start gets the other text.
        EXPECT_EQ(std::string("Failed to execute ") + c.fileName,
                  errorOf([&] { c.run(queue, 60, 900, 600, present); }));
    }
}
