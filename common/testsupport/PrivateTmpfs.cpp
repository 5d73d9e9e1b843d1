#include "PrivateTmpfs.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zelvor {
namespace testing {

namespace {

// What the holder reports once: the step that failed (none when ready).
struct Outcome {
    int step;
    int error;
};
const char* const kSteps[] = {"", "unshare(CLONE_NEWNS)", "making the mounts private",
                              "mounting a tmpfs"};

}  // namespace

PrivateTmpfs::PrivateTmpfs(const boost::filesystem::path& mountPoint, const std::string& options)
    : _holder(-1), _release(-1) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    _holder = ::fork();
    if (_holder < 0) {
        throw std::runtime_error("fork failed");
    }
    if (_holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        Outcome outcome{0, 0};
        if (::unshare(CLONE_NEWNS) != 0) {
            outcome = {1, errno};
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            outcome = {2, errno};
        } else if (::mount("zelvor-test", mountPoint.c_str(), "tmpfs", 0,
                           options.empty() ? nullptr : options.c_str()) != 0) {
            outcome = {3, errno};
        }
        (void)::write(ready[1], &outcome, sizeof(outcome));
        char ignored;
        (void)::read(release[0], &ignored, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    _release = release[1];
    Outcome outcome{0, 0};
    if (::read(ready[0], &outcome, sizeof(outcome)) != static_cast<ssize_t>(sizeof(outcome))) {
        outcome = {1, EIO};
    }
    ::close(ready[0]);
    if (outcome.step != 0) {
        _unavailableBecause = std::string(kSteps[outcome.step]) + " failed (" +
                              std::strerror(outcome.error) +
                              "); this machine does not allow a private mount namespace here";
    }
}

PrivateTmpfs::~PrivateTmpfs() {
    ::close(_release);
    int status = 0;
    ::waitpid(_holder, &status, 0);
}

boost::filesystem::path PrivateTmpfs::view(const boost::filesystem::path& inside) const {
    return boost::filesystem::path("/proc/" + std::to_string(_holder) + "/root") /
           inside.relative_path();
}

std::vector<std::string> PrivateTmpfs::enter(
    const boost::filesystem::path& workingDirectory) const {
    return {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(_holder) + "/ns/mnt",
            "--wd=" + workingDirectory.string(), "--"};
}

}  // namespace testing
}  // namespace zelvor
