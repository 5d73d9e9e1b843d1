#pragma once

#include <sys/types.h>

#include <istream>
#include <set>
#include <string>

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// File systems whose files are views of the kernel, not data: some never
// end, some change the system when read (reading the kernel's message file
// consumes the messages). A tree scan does not go into them.
bool isPseudoFileSystemType(const std::string& type);
bool isPseudoFileSystemMagic(unsigned long magic);

// The devices of the pseudo mounts listed in a mountinfo stream. Needed for
// devtmpfs, which gives the magic number of tmpfs. Bad lines are skipped.
std::set<dev_t> pseudoMountDevices(std::istream& mountinfo);

// Decides, once per mount met below a scan's named target, whether it is a
// pseudo file system. Reads this process's mount table only when a tmpfs
// mount needs telling apart from devtmpfs.
class PseudoMounts {
public:
    // `descriptor` is open on something on the mount whose device is `device`.
    bool contains(int descriptor, dev_t device);

private:
    bool _tableRead = false;
    std::set<dev_t> _devices;
};

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
