/*
 * Checks the mountinfo parser against a captured table and the type list against known names.
 * Neither test looks at the mounts of the machine it runs on, so the results do not depend on the
 * host.
 */
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <sstream>

#include "PseudoFileSystems.hpp"

using zelvor::indiscan::yarascanner::isPseudoFileSystemType;
using zelvor::indiscan::yarascanner::pseudoMountDevices;

namespace {

// Captured from /proc/self/mountinfo of a build machine, with an ext4 mount
// carrying optional fields and an escaped blank added, and two broken lines.
const char* const kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs "
    "rw,size=12332120k,nr_inodes=3083030,mode=755\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=24682080k\n"
    "26 23 0:24 / /dev/pts rw,relatime - devpts devpts rw,mode=600,ptmxmode=000\n"
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"
    "50 27 8:17 / /mnt/data\\040disk rw shared:7 master:2 - ext4 /dev/sdb1 rw\n"
    "51 22 0:40 / /sys/kernel/debug rw - debugfs debugfs rw\n"
    "garbage\n"
    "52 27 0:41 / /proc/sys/fs/binfmt_misc rw proc\n";

TEST(PseudoFileSystemsTest, MountTableGivesTheDevicesOfPseudoMountsOnly) {
    std::istringstream table(kMountInfo);
    // The tmpfs devices 0:23 and 0:28 and the ext4 devices 254:0 and 8:17 must be missing. So must
    // 0:41, whose line has no "-" before its type, while "garbage" fails for want of three fields.
    const std::set<dev_t> expected{makedev(0, 20), makedev(0, 21), makedev(0, 6), makedev(0, 24),
                                   makedev(0, 29), makedev(0, 38), makedev(0, 40)};
    EXPECT_EQ(pseudoMountDevices(table), expected);
}

TEST(PseudoFileSystemsTest, KernelViewsArePseudoDataIsNot) {
    for (const char* type : {"proc", "sysfs", "devtmpfs", "cgroup", "cgroup2", "debugfs", "tracefs",
                             "securityfs", "pstore", "bpf", "configfs", "fusectl"}) {
        EXPECT_TRUE(isPseudoFileSystemType(type)) << type;
    }
    // tmpfs must count as data here, since only its magic number is shared with devtmpfs.
    // "fuse.sshfs" shows that a name is not matched by its beginning, and the empty type matches
    // nothing.
    for (const char* type : {"ext4", "xfs", "tmpfs", "nfs", "overlay", "fuse.sshfs", ""}) {
        EXPECT_FALSE(isPseudoFileSystemType(type)) << type;
    }
}

}  // namespace
