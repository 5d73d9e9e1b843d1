#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>
#include <string>
#include <vector>

namespace zelvor {
namespace testing {

class HeldInChild;

// A tmpfs mounted over a directory in a mount namespace of its own, which a
// child process holds until the object goes: the machine's own mounts (and
// its /dev) never change, and the file system vanishes with the child.
// Programs run inside through enter(); the test reaches the files through
// the holder's view of the file system (view()).
class PrivateTmpfs {
public:
    // Mount options such as "size=1m" may be given. Where the machine
    // forbids a private mount namespace (no privilege), available() is false
    // and unavailableBecause() says why.
    explicit PrivateTmpfs(const boost::filesystem::path& mountPoint,
                          const std::string& options = "");
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool available() const { return _unavailableBecause.empty(); }
    const std::string& unavailableBecause() const { return _unavailableBecause; }

    // An absolute path as seen inside the namespace, reachable from outside.
    // Links found on the way resolve outside: look at them with lstat.
    boost::filesystem::path view(const boost::filesystem::path& inside) const;
    // The words that start a program inside the namespace, in the directory.
    std::vector<std::string> enter(const boost::filesystem::path& workingDirectory) const;

private:
    std::unique_ptr<HeldInChild> _holder;
    std::string _unavailableBecause;
};

}  // namespace testing
}  // namespace zelvor
