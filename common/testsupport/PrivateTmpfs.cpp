/*
 * Mounts a tmpfs in a mount namespace held by a helper process. The constructor has HeldInChild
 * fork a child that leaves the shared namespace, mounts and then waits. view() and enter() reach
 * the result through that child's pid under /proc, so they may be called only when available() is
 * true.
 */
#include "PrivateTmpfs.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "HeldInChild.hpp"

namespace zelvor {
namespace testing {

namespace {

void require(bool done, const std::string& step) {
    if (!done) {
        throw std::runtime_error(step + " failed (" + std::strerror(errno) + ")");
    }
}

}  // namespace

PrivateTmpfs::PrivateTmpfs(const boost::filesystem::path& mountPoint, const std::string& options) {
    try {
        _holder.reset(new HeldInChild(
            [&](const std::function<void()>& holdUntilReleased) {
                require(::unshare(CLONE_NEWNS) == 0, "unshare(CLONE_NEWNS)");
                // A new namespace keeps the sharing of the mounts it copies, so without this step
                // the tmpfs could propagate back to the machine.
                require(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
                        "making the mounts private");
                require(::mount("zelvor-test", mountPoint.c_str(), "tmpfs", 0,
                                options.empty() ? nullptr : options.c_str()) == 0,
                        "mounting a tmpfs");
                holdUntilReleased();
            },
            "no private mount namespace"));
    } catch (const std::runtime_error& e) {
        _unavailableBecause =
            std::string(e.what()) + "; this machine does not allow a private mount namespace here";
    }
}

// Defined here because unique_ptr needs the complete HeldInChild to delete it.
PrivateTmpfs::~PrivateTmpfs() = default;

boost::filesystem::path PrivateTmpfs::view(const boost::filesystem::path& inside) const {
    // With pid 42, /mnt/a gives /proc/42/root/mnt/a.
    return boost::filesystem::path("/proc/" + std::to_string(_holder->pid()) + "/root") /
           inside.relative_path();
}

std::vector<std::string> PrivateTmpfs::enter(
    const boost::filesystem::path& workingDirectory) const {
    return {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(_holder->pid()) + "/ns/mnt",
            "--wd=" + workingDirectory.string(), "--"};
}

}  // namespace testing
}  // namespace zelvor
