#include "background/ToolRunners.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "QueueTestSupport.hpp"
#include "ToolRootSetting.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor::tools;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::errorOf;
using zelvor::testing::kStart;
using zelvor::testing::LogCapture;
using zelvor::testing::QueueTreeTest;
using zelvor::testing::writeFile;

namespace {

// lsof at its fixed macOS path under a tool root of the test's own.
class MacLsof : public QueueTreeTest {
protected:
    void SetUp() override {
        QueueTreeTest::SetUp();
        queue = boost::make_shared<Pellrin>(dir.str(), true, clock);
        zelvor::platform::set_tool_root((dir / "root").string());
        fs::create_directories(dir / "root/usr/sbin");
    }
    void TearDown() override {
        zelvor::platform::set_tool_root("");
        QueueTreeTest::TearDown();
    }

    // A fake lsof: counts its runs, prints its arguments, ends with the status.
    void lsof(int status) {
        const fs::path path = dir / "root/usr/sbin/lsof";
        writeFile(path, "#!/bin/bash\necho run >> '" + (dir / "runs").string() +
                            "'\necho \"COMMAND args:$*\"\nexit " + std::to_string(status) + "\n");
        fs::permissions(path, fs::owner_all);
    }
    size_t runs() const {
        std::ifstream in((dir / "runs").string());
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
    void store(int exitCode, const std::string& out, long age) {
        queue->writeJobResult("lsof", boost::make_shared<PellrinJobResult>(
                                          exitCode, out, "", kStart - age, kStart - age + 900));
    }

    Pellrin::Ptr queue;
};

}  // namespace

TEST_F(MacLsof, RunsOnceForTheRootVolumeAndReusesItsResult) {
    lsof(0);
    LogCapture log;
    const PellrinJobResult::Ptr first = execute_lsof(queue, 60, 900, 60);
    EXPECT_EQ("COMMAND args:-b -w /\n", first->stdOut);
    const PellrinJobResult::Ptr second = execute_lsof(queue, 60, 900, 60);
    EXPECT_EQ(first->stdOut, second->stdOut);
    EXPECT_EQ(1u, runs());
    EXPECT_EQ(1u, log.count("We have previous lsof results we can use"));
}

TEST_F(MacLsof, FailedOrOldResultsAreReplaced) {
    lsof(0);
    store(1, "failed listing", 0);
    EXPECT_EQ("COMMAND args:-b -w /\n", execute_lsof(queue, 60, 900, 600)->stdOut);
    store(0, "old listing", 100);
    EXPECT_EQ("COMMAND args:-b -w /\n", execute_lsof(queue, 60, 900, 60)->stdOut);
    EXPECT_EQ(2u, runs());
}

TEST_F(MacLsof, FailuresBecomeOneErrorButLookUpErrorsPassThrough) {
    lsof(1);
    EXPECT_EQ("lsof failed or is not available",
              errorOf([this] { execute_lsof(queue, 60, 900, 600); }));
    fs::remove(dir / "root/usr/sbin/lsof");
    EXPECT_EQ("lsof failed or is not available",
              errorOf([this] { execute_lsof(queue, 60, 900, 600); }));

    writeFile(queue->completeJobsDir() / "lsof.xml", "<broken");
    const std::string lookupError = errorOf([this] { execute_lsof(queue, 60, 900, 600); });
    EXPECT_EQ(0u, lookupError.find("Invalid job result in: ")) << lookupError;
}
