// Where the sibling modules' files are and whether the index module runs,
// with its process-id file held by another process as the module holds it.
#include "items/file/ZelvorModules.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <functional>
#include <string>

#include "HeldInChild.hpp"
#include "LogCapture.hpp"
#include "ProgramRunner.hpp"
#include "TempDir.hpp"
#include "WithoutFileAccessOverride.hpp"

namespace fs = boost::filesystem;
using zelvor::ZelvorFileIndex;
using zelvor::ZelvorTrace;
using zelvor::testing::builtProgram;
using zelvor::testing::LogCapture;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::runProgram;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// Holds an exclusive flock(2) on a file from a second process until the
// object goes, as the running index module does.
class FlockHolder {
public:
    explicit FlockHolder(const fs::path& file)
        : _holder(
              [file](const std::function<void()>& holdUntilReleased) {
                  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                  if (descriptor >= 0 && ::flock(descriptor, LOCK_EX) == 0) {
                      holdUntilReleased();
                  }
              },
              "could not lock " + file.string()) {}

private:
    zelvor::testing::HeldInChild _holder;
};

// Whether a process other than this one can take the lock now.
bool lockIsFreeForOthers(const fs::path& file) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that exists but that nobody can open: a socket.
void bindSocket(const fs::path& path, int& descriptor) {
    descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
}

class SiblingModules : public ::testing::Test {
protected:
    SiblingModules() { fs::create_directories(qorv()); }

    fs::path qorv() const { return client / "Tools" / "Qorv"; }
    fs::path pidFile() const { return qorv() / ".pid"; }

    // Whether the index module runs, and the one debug line that says why.
    std::pair<bool, std::string> probe() const {
        LogCapture log(Poco::Message::PRIO_DEBUG);
        const bool running = ZelvorFileIndex::isRunning(client);
        const std::vector<std::string> messages = log.messages();
        EXPECT_EQ(1u, messages.size());
        return {running, messages.empty() ? "" : messages.back()};
    }

    TempDir dir;
    const fs::path client = dir / "client";
};

}  // namespace

TEST_F(SiblingModules, Locations) {
    const fs::path root("/opt/Zelvor/ZelvorClient");
    EXPECT_EQ(root / "Tools" / "Qorv" / "Halvane.db", ZelvorFileIndex::dbFileName(root));
    EXPECT_EQ(root / "Tools" / "Qorv" / ".pid", ZelvorFileIndex::pidFileName(root));
    EXPECT_EQ(root / "monitor.db", ZelvorTrace::dbFileName(root));
}

TEST_F(SiblingModules, IndexModuleRunsWhileItHoldsItsProcessIdFile) {
    EXPECT_EQ(std::make_pair(false, std::string("No index pid file. Not running")), probe());

    writeFile(pidFile(), "4242\n");
    const std::pair<bool, std::string> notRunning{false,
                                                  "Index pid file opened. Assume not running"};
    EXPECT_EQ(notRunning, probe());
    // The probe's own lock went with it, and the file is as it was.
    EXPECT_TRUE(lockIsFreeForOthers(pidFile()));
    EXPECT_EQ("4242\n", zelvor::testing::readFile(pidFile()));

    {
        FlockHolder module(pidFile());
        EXPECT_EQ(
            std::make_pair(true, std::string("Index pid file failed to lock. Assume running")),
            probe());
        EXPECT_EQ(
            std::make_pair(true, std::string("Index pid file failed to lock. Assume running")),
            probe());
    }
    EXPECT_EQ(notRunning, probe());
}

TEST_F(SiblingModules, ProcessIdFileThatCannotBeOpenedMeansRunning) {
    int socketDescriptor = -1;
    bindSocket(pidFile(), socketDescriptor);
    EXPECT_EQ(
        std::make_pair(true, std::string("Index pid file failed to open so assuming is running")),
        probe());
    ::close(socketDescriptor);

    // A file the probe may not read: root loses its override in a child.
    fs::remove(pidFile());
    writeFile(pidFile(), "1\n");
    fs::permissions(pidFile(), fs::no_perms);
    EXPECT_EQ(0, zelvor::testing::runWithoutFileAccessOverride(
                     [this] { return ZelvorFileIndex::isRunning(client) ? 0 : 1; }));
}

TEST_F(SiblingModules, FifoInPlaceOfTheProcessIdFileDoesNotHangTheProbe) {
    ASSERT_EQ(0, ::mkfifo(pidFile().c_str(), 0600));
    EXPECT_FALSE(probe().first);
}

#if defined(ZELVOR_TEST_SEAMS)

namespace {

// The answers of a program that asks the lookups once, for the installation
// at `clientDir`, with its debug log.
ProgramResult ask(const fs::path& clientDir) {
    ProgramOptions options;
    options.env["ZELVOR_TEST_CLIENT_DIR"] = clientDir.string();
    return runProgram({builtProgram("sibling_modules_probe"), "index-available", "index-running",
                       "trace-available", "index-db", "trace-db"},
                      options);
}

}  // namespace

TEST_F(SiblingModules, WithoutAnInstallationNothingIsAvailable) {
    const ProgramResult r = ask(dir / "not-installed");
    ASSERT_EQ(0, r.exitStatus) << r.err;
    const std::string notInstalled =
        "error: Zelvor Client is not installed. Did you call isAvailable() first?\n";
    EXPECT_EQ("0\n0\n0\n" + notInstalled + notInstalled, r.out);
    EXPECT_NE(std::string::npos, r.err.find("Can't find Zelvor Client, so can't find index"));
    EXPECT_NE(std::string::npos, r.err.find("Can't find Zelvor Client, so can't find trace"));
}

TEST_F(SiblingModules, InstalledModulesByTheirFiles) {
    const std::string paths =
        (qorv() / "Halvane.db").string() + "\n" + (client / "monitor.db").string() + "\n";
    EXPECT_EQ("0\n0\n0\n" + paths, ask(client).out);

    writeFile(qorv() / "Halvane.db", "");
    EXPECT_EQ("1\n0\n0\n" + paths, ask(client).out);

    writeFile(client / "monitor.db", "");
    writeFile(pidFile(), "");
    FlockHolder module(pidFile());
    EXPECT_EQ("1\n1\n1\n" + paths, ask(client).out);

    fs::remove(qorv() / "Halvane.db");
    EXPECT_EQ("0\n1\n1\n" + paths, ask(client).out);
}

#endif
