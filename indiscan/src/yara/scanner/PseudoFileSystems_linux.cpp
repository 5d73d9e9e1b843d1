/*
 * Tells kernel views from real data by file system type. PseudoMounts first asks the open
 * descriptor for its magic number, which settles most types without the mount table. Only the
 * tmpfs number is ambiguous, and then the mount's device is looked up among the pseudo devices
 * parsed from mountinfo.
 */
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "PseudoFileSystems.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

// Not all of these are in the kernel headers of every build host.
const unsigned long kConfigFsMagic = 0x62656570;
const unsigned long kFuseCtlMagic = 0x65735543;
const unsigned long kMqueueMagic = 0x19800202;

}  // namespace

// The whole name must match. tmpfs is absent because it holds ordinary files.
bool isPseudoFileSystemType(const std::string& type) {
    static const std::set<std::string> kTypes{
        "proc",    "sysfs",      "devtmpfs",    "devpts", "cgroup",   "cgroup2", "debugfs",
        "tracefs", "securityfs", "pstore",      "bpf",    "configfs", "fusectl", "selinuxfs",
        "smackfs", "efivarfs",   "binfmt_misc", "mqueue", "resctrl",  "nsfs"};
    return kTypes.count(type) != 0;
}

bool isPseudoFileSystemMagic(unsigned long magic) {
    static const std::set<unsigned long> kMagics{
        PROC_SUPER_MAGIC,    SYSFS_MAGIC,          DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC,
        CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,        TRACEFS_MAGIC,      SECURITYFS_MAGIC,
        PSTOREFS_MAGIC,      BPF_FS_MAGIC,         kConfigFsMagic,     kFuseCtlMagic,
        SELINUX_MAGIC,       SMACK_MAGIC,          EFIVARFS_MAGIC,     BINFMTFS_MAGIC,
        kMqueueMagic,        RDTGROUP_SUPER_MAGIC, NSFS_MAGIC};
    return kMagics.count(magic) != 0;
}

std::set<dev_t> pseudoMountDevices(std::istream& mountinfo) {
    // "36 35 98:0 /root /mnt rw,noatime master:1 - ext3 /dev/root rw": the
    // third field is the device, the first after the lone "-" the type.
    std::set<dev_t> devices;
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, field;
        if (!(fields >> id >> parent >> device)) {
            continue;
        }
        // The number of optional fields before the "-" varies, so they are skipped one by one. A
        // line without "-" leaves another word in `field` and is dropped below.
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (field != "-" || !(fields >> type) || !isPseudoFileSystemType(type)) {
            continue;
        }
        unsigned int major = 0, minor = 0;
        char colon = 0;
        std::istringstream numbers(device);
        // "0:6" gives major 6's counterpart pair, 0 and 6, and so makedev(0, 6), which compares
        // equal to the st_dev of files on that mount.
        if (numbers >> major >> colon >> minor && colon == ':') {
            devices.insert(makedev(major, minor));
        }
    }
    return devices;
}

bool PseudoMounts::contains(int descriptor, dev_t device) {
    struct statfs info;
    // When the file system cannot be asked, the mount counts as data.
    if (::fstatfs(descriptor, &info) != 0) {
        return false;
    }
    const unsigned long magic = static_cast<unsigned long>(info.f_type);
    if (isPseudoFileSystemMagic(magic)) {
        return true;
    }
    if (magic != TMPFS_MAGIC) {
        return false;
    }
    if (!_tableRead) {
        // Set before the read, so the table is read at most once per object. If it cannot be
        // opened the set stays empty, and each tmpfs number then counts as data.
        _tableRead = true;
        std::ifstream table("/proc/self/mountinfo");
        _devices = pseudoMountDevices(table);
    }
    return _devices.count(device) != 0;
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
