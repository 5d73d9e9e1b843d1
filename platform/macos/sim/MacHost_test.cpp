// The simulated macOS host as the item code sees it: through sysctl,
// proc_pidpath and proc_name.
#include "MacHost.hpp"

#include <libproc.h>
#include <sys/sysctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "MacHostGuard.hpp"

using zelvor::platform::macos::Call;
using zelvor::testing::MacHostTest;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

class SimulatedMacHost : public MacHostTest {};

struct Listed {
    int32_t pid;
    int32_t ppid;
    bool operator==(const Listed& other) const { return pid == other.pid && ppid == other.ppid; }
};

// One sysctl call on the process table: its result, errno, the size it
// reported and the (pid, parent) pairs read at the platform's offsets.
struct TableRead {
    int result;
    int error;
    size_t size;
    std::vector<Listed> listed;
};

// Each use counts as one sysctl call, which moves listedFromCall and onCall along. Without a
// buffer it is the size query, and listed stays empty.
TableRead readTable(size_t bufferSize, bool withBuffer = true) {
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    std::vector<char> buffer(bufferSize, 0);
    TableRead read{};
    read.size = bufferSize;
    // A successful sysctl leaves errno alone, so an old value would pass for this call's.
    errno = 0;
    read.result = sysctl(name, 3, withBuffer ? buffer.data() : nullptr, &read.size, nullptr, 0);
    read.error = errno;
    if (withBuffer && read.result == 0) {
        // The offsets are written out rather than taken from kinfo_proc, so the bytes themselves
        // are checked. For a size of 1944 the loop reads at 0, 648 and 1296.
        for (size_t at = 0; at + 648 <= read.size; at += 648) {
            Listed entry;
            std::memcpy(&entry.pid, buffer.data() + at + 40, 4);
            std::memcpy(&entry.ppid, buffer.data() + at + 560, 4);
            read.listed.push_back(entry);
        }
    }
    return read;
}

std::vector<std::string> args(const Call& call) {
    return call.args;
}

}  // namespace

TEST_F(SimulatedMacHost, TheProcessTableIsSizedThenReadInTableOrder) {
    host().processes.add(0, 0).name("kernel_task");
    host().processes.add(1, 0).path("/sbin/launchd").name("launchd");
    // Pid 312 has no name and is listed all the same: the records carry the ids alone.
    host().processes.add(312, 1).path("/usr/sbin/sshd");

    const TableRead size = readTable(0, /*withBuffer=*/false);
    ASSERT_EQ(0, size.result);
    EXPECT_EQ(3 * sizeof(kinfo_proc), size.size);
    const TableRead table = readTable(size.size);
    ASSERT_EQ(0, table.result);
    EXPECT_EQ(size.size, table.size);
    EXPECT_EQ((std::vector<Listed>{{0, 0}, {1, 0}, {312, 1}}), table.listed);

    // A larger buffer than needed: the size says how much was written.
    EXPECT_EQ(size.size, readTable(size.size + 5 * sizeof(kinfo_proc)).size);

    // The three calls are the size query, the exact read and the read with room to spare; the
    // count is asserted first since the lines below index the list.
    const std::vector<Call> calls = host().log.calls("sysctl");
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"1.14.0", "size"}), args(calls[0]));
    EXPECT_EQ((std::vector<std::string>{"1.14.0", "table"}), args(calls[1]));
}

// Call 1 lists pid 1 alone and reports 648 bytes; call 2 lists both and needs 1296, so the buffer
// of 648 is refused. Call 3 brings room for two.
TEST_F(SimulatedMacHost, ATableThatGrewSinceItsSizeWasAskedDoesNotFit) {
    host().processes.add(1, 0);
    host().processes.add(77, 1).listedFromCall(2);
    const TableRead size = readTable(0, false);  // call 1
    EXPECT_EQ(sizeof(kinfo_proc), size.size);
    const TableRead grown = readTable(size.size);  // call 2
    EXPECT_EQ(-1, grown.result);
    EXPECT_EQ(ENOMEM, grown.error);
    EXPECT_EQ((std::vector<Listed>{{1, 0}, {77, 1}}), readTable(2 * sizeof(kinfo_proc)).listed);
}

TEST_F(SimulatedMacHost, OnlyTheProcessTableIsKnownAndItCannotBeSet) {
    // Four integers are no process table name, so this ends in ENOENT before any look at the value
    // to set.
    int other[] = {CTL_KERN, KERN_PROC, 1, 42};
    size_t size = 0;
    errno = 0;
    EXPECT_EQ(-1, sysctl(other, 4, nullptr, &size, nullptr, 0));
    EXPECT_EQ(ENOENT, errno);

    int table[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    // The name is right here; the value passed in is what brings EPERM.
    char value[8] = {};
    EXPECT_EQ(-1, sysctl(table, 3, nullptr, &size, value, sizeof(value)));
    EXPECT_EQ(EPERM, errno);
    // Refused calls are logged too, and this was the first.
    EXPECT_EQ("1.14.1.42", host().log.calls("sysctl")[0].args[0]);
}

TEST_F(SimulatedMacHost, PathsAndNamesAsTheLibraryGivesThem) {
    host().processes.add(1, 0).path("/sbin/launchd").name("launchd");
    host().processes.add(2, 1);  // may not be inspected
    host()
        .processes.add(3, 1)
        .path("/Applications/A Long Name.app/Contents/MacOS/A Long Name")
        .name("A Long Name");
    // The fault is bound to proc_name, so proc_pidpath for pid 1 still answers; it comes before
    // the table lookup, so the name given above is not seen.
    host().faults.fail("proc_name", ESRCH).whenArgument("1");  // ended meanwhile

    // The result is the text's length without the terminator: 13 for "/sbin/launchd". With 7
    // bytes, proc_name gives 6 characters and the terminator.
    const struct {
        const char* call;
        int pid;
        uint32_t size;
        int result;
        int error;
        const char* text;
    } cases[] = {
        {"proc_pidpath", 1, PROC_PIDPATHINFO_MAXSIZE, 13, 0, "/sbin/launchd"},
        {"proc_pidpath", 2, PROC_PIDPATHINFO_MAXSIZE, 0, EPERM, ""},
        {"proc_pidpath", 9, PROC_PIDPATHINFO_MAXSIZE, 0, ESRCH, ""},
        {"proc_pidpath", 3, 10, 0, ENOMEM, ""},  // never cut: a cut path names another file
        {"proc_name", 3, 7, 6, 0, "A Long"},     // cut to the buffer
        {"proc_name", 2, PROC_PIDPATHINFO_MAXSIZE, 0, EPERM, ""},
        {"proc_name", 1, PROC_PIDPATHINFO_MAXSIZE, 0, ESRCH, ""},
    };
    for (const auto& c : cases) {
        // A refused call leaves the buffer untouched, so the zeros make it read as the empty text
        // expected above.
        std::vector<char> buffer(c.size, '\0');
        errno = 0;
        const int result = std::string(c.call) == "proc_pidpath"
                               ? proc_pidpath(c.pid, buffer.data(), c.size)
                               : proc_name(c.pid, buffer.data(), c.size);
        EXPECT_EQ(c.result, result) << c.call << " " << c.pid;
        EXPECT_EQ(c.error, errno) << c.call << " " << c.pid;
        EXPECT_EQ(c.text, std::string(buffer.data())) << c.call << " " << c.pid;
    }
    EXPECT_EQ(4u, host().log.count("proc_pidpath"));
    EXPECT_EQ("3", host().log.calls("proc_name")[0].args[0]);
}

// Call 1 skips the first rule, whose number is 2, and meets the second through "size". Call 2
// meets the first. Call 3 has "table" and a number neither rule takes, so it goes ahead.
TEST_F(SimulatedMacHost, PlantedFaultsByCallNumberAndArgument) {
    host().processes.add(1, 0);
    host().faults.fail("sysctl", EPERM).onCall(2);
    host().faults.fail("sysctl", EINVAL).whenArgument("size");
    EXPECT_EQ(EINVAL, readTable(0, false).error);           // call 1: size
    EXPECT_EQ(EPERM, readTable(sizeof(kinfo_proc)).error);  // call 2
    EXPECT_EQ(0, readTable(sizeof(kinfo_proc)).result);     // call 3: table
    EXPECT_EQ(3u, host().calls("sysctl"));
}

// What one test describes, another program of the test reads back.
TEST_F(SimulatedMacHost, TheDescriptionIsSavedAndLoaded) {
    host().processes.add(1, 0).path("/sbin/launchd").name("launchd");
    host().processes.add(2, 1).name("quoted \"name\"\twith\ttabs").listedFromCall(2);
    host().faults.fail("proc_pidpath", EACCES).onCall(3).whenArgument("2");
    // Makes the count 1 before the save; were it carried over, the next size query would be call 2
    // and list pid 2.
    readTable(0, false);
    TempDir dir;
    const std::string file = (dir / "host.json").string();
    host().save(file);

    host().reset();
    // Must be gone after load, which replaces the table instead of adding to it.
    host().processes.add(99, 1);
    host().load(file);
    EXPECT_EQ(0u, host().log.count("sysctl"));
    EXPECT_EQ(sizeof(kinfo_proc), readTable(0, false).size);  // call 1: without pid 2
    EXPECT_EQ((std::vector<Listed>{{1, 0}, {2, 1}}), readTable(2 * sizeof(kinfo_proc)).listed);
    ASSERT_NE(nullptr, host().processes.find(2));
    EXPECT_EQ("quoted \"name\"\twith\ttabs", *host().processes.find(2)->processName());
    EXPECT_FALSE(host().processes.find(2)->executable());
    EXPECT_EQ(nullptr, host().processes.find(99));

    char buffer[PROC_PIDPATHINFO_MAXSIZE];
    EXPECT_EQ(13, proc_pidpath(1, buffer, sizeof(buffer)));
    // Call 2: the rule wants call 3 and argument "2" together, so the missing path decides.
    EXPECT_EQ(0, proc_pidpath(2, buffer, sizeof(buffer)));
    EXPECT_EQ(EPERM, errno);  // no path
    EXPECT_EQ(0, proc_pidpath(2, buffer, sizeof(buffer)));
    EXPECT_EQ(EACCES, errno);  // the third call

    // No ppid, so getValue throws and load empties the host.
    writeFile(dir / "bad.json", "{\"processes\": [{\"pid\": 1}]}");
    EXPECT_THROW(host().load((dir / "bad.json").string()), std::runtime_error);
    writeFile(dir / "bad.json", "{\"processes\": [7]}");
    EXPECT_THROW(host().load((dir / "bad.json").string()), std::runtime_error);
    // This one throws before load resets; the host is empty already from the failures above.
    EXPECT_THROW(host().load((dir / "absent.json").string()), std::runtime_error);
    EXPECT_EQ(nullptr, host().processes.find(1));  // nothing half loaded
}
