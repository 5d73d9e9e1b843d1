#pragma once

#include <sys/stat.h>

#include <tuple>

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// A file as the kernel knows it: device and inode, with the time its inode
// last changed, so that a new file given the inode number of a removed one
// is not taken for it.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    long long changedSeconds;
    long changedNanoseconds;

    static FileIdentity of(const struct stat& status) {
        return {status.st_dev, status.st_ino, static_cast<long long>(status.st_ctim.tv_sec),
                status.st_ctim.tv_nsec};
    }

    bool operator<(const FileIdentity& other) const {
        return std::tie(device, inode, changedSeconds, changedNanoseconds) <
               std::tie(other.device, other.inode, other.changedSeconds, other.changedNanoseconds);
    }
};

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
