#pragma once

// Helpers shared by the queue's tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <functional>
#include <stdexcept>
#include <string>

#include "FileLock.hpp"
#include "HeldInChild.hpp"
#include "ManualClock.hpp"
#include "PellrinJob.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"

namespace zelvor {
namespace testing {

// Where the queue tests' clock stands.
const long kStart = 1700000000;

inline size_t entriesIn(const boost::filesystem::path& directory) {
    return static_cast<size_t>(std::distance(boost::filesystem::directory_iterator(directory),
                                             boost::filesystem::directory_iterator()));
}

// A fresh tree for a queue, with job scripts going to its "tmp" and a clock
// that moves only when told.
class QueueTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        boost::filesystem::create_directory(tmp());
        common::TempFile::setDefaultDirectory(tmp().string());
    }
    void TearDown() override { common::TempFile::setDefaultDirectory("."); }

    boost::filesystem::path tmp() const { return dir / "tmp"; }

    TempDir dir;
    boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(kStart);
};

inline pln::PellrinJob::Ptr bashJob(const std::string& script, uint32_t timeoutSeconds = 0,
                                    uint32_t expireSeconds = 600, const std::string& args = "") {
    return boost::make_shared<pln::PellrinJob>(timeoutSeconds, expireSeconds, script,
                                               pln::PellrinJob::SCRIPT_TYPE_BASH, args);
}

inline pln::PellrinJob::Ptr rawJob(const std::string& command, uint32_t timeoutSeconds = 0,
                                   uint32_t expireSeconds = 600) {
    return boost::make_shared<pln::PellrinJob>(timeoutSeconds, expireSeconds, command,
                                               pln::PellrinJob::SCRIPT_TYPE_RAWCOMMAND, "");
}

// Starts the action in a forked child, whose exit status is the action's
// result: 0 for true, 1 for false, 2 when it threw.
inline pid_t startChildProcess(const std::function<bool()>& action) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int status = 2;
        try {
            status = action() ? 0 : 1;
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

inline int exitStatusOf(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int inChildProcess(const std::function<bool()>& action) {
    return exitStatusOf(startChildProcess(action));
}

// Whether another process could take the lock now. Asked from a second
// process, as queue locks belong to processes.
inline bool lockIsFree(const boost::filesystem::path& lockFile) {
    return inChildProcess([&lockFile] { return pln::FileLock(lockFile).tryLock(); }) == 0;
}

// Holds a queue lock from a second process until the object goes.
class LockHolder {
public:
    explicit LockHolder(const boost::filesystem::path& lockFile)
        : _holder(
              [lockFile](const std::function<void()>& holdUntilReleased) {
                  pln::FileLock lock(lockFile);
                  lock.lock();
                  holdUntilReleased();
              },
              "lock holder failed to take " + lockFile.string()) {}

private:
    HeldInChild _holder;
};

}  // namespace testing
}  // namespace zelvor
