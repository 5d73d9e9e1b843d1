// Handle listings of lsof (captured on this machine, fixtures/) and of the
// Windows handle tool (literal rows), and how they reach the processes.
#include "items/process/HandleListings.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "items/process/ProcessItemHandler.hpp"
#include "items/process/ProcessItem_linux.hpp"

using namespace zelvor::indiscan::sensor;

namespace {

// EXPECT_EQ compares these as a whole, so a missing, extra or reordered handle fails the check.
typedef std::vector<std::string> Texts;

// "<type> <name>" of each handle of the pid, in order; "absent" when the
// table has no list for it.
Texts handlesOf(const HandleTable& table, unsigned int pid) {
    // The table is const and is searched with find(), so asking about an id never creates an entry
    // for it.
    const HandleTable::const_iterator found = table.find(pid);
    if (found == table.end()) {
        // A handle's text has a blank between type and name, so this word cannot be mistaken for
        // one. A listed process without handle lines gives an empty vector instead.
        return {"absent"};
    }
    Texts out;
    // Needs no null check, as both parsers store a list object for each id they enter in the
    // table.
    for (const ProcessHandleDocumentType::Ptr& h : *found->second) {
        out.push_back(h->Type->value() + " " + h->Name->value());
    }
    return out;
}

HandleTable lsof(const std::string& text) {
    std::istringstream in(text);
    return parseLsofHandles(in);
}

HandleTable handleTool(const std::string& text) {
    std::istringstream in(text);
    return parseHandleToolHandles(in);
}

// Output rows, the pid asked about and its handles ("absent": none listed).
struct Row {
    const char* name;
    std::string text;
    unsigned int pid;
    Texts handles;
};

// Each row is parsed from a fresh stream, so no heading or current process carries over to the
// next row. A failing row does not stop the ones after it.
void expectRows(const std::vector<Row>& rows, HandleTable (*parse)(const std::string&)) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.handles, handlesOf(parse(row.text), row.pid)) << row.name;
    }
}

std::string fixture(const std::string& name) {
    // Binary mode keeps the line ends as captured. A file that cannot be opened gives an empty
    // text, and so an empty table.
    std::ifstream in(std::string(PROCESS_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// NAME starts at offset 56, and the DEL row of LiteralRows is padded to put its name there too.
// Adding or removing a blank here would send that row back to its fields, which yield only
// "b/lib.so".
const std::string kHeading = "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF     NODE NAME\n";

}  // namespace

// Two processes captured together, their lines interleaved; a file mapped
// from a directory with a blank and deleted while in use (DEL, no SIZE/OFF).
TEST(LsofHandles, CapturedOutputOfTwoProcesses) {
    const HandleTable table = lsof(fixture("lsof_two_processes.txt"));
    EXPECT_EQ(2u, table.size());
    const Texts first = handlesOf(table, 20312);
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(13u, first.size());
    EXPECT_EQ("DIR /tmp/lsofcap", first[0]);
    EXPECT_EQ("REG /tmp/lsofcap/a b/lib.so", first[3]);
    EXPECT_EQ(
        "REG /root/.pyenv/versions/3.11.7/lib/python3.11/lib-dynload/"
        "mmap.cpython-311-x86_64-linux-gnu.so",
        first[4]);
    EXPECT_EQ("REG /tmp/lsofcap/held file.txt", first[9]);
    EXPECT_EQ("REG /tmp/lsofcap/a b/lib.so (deleted)", first[10]);
    EXPECT_EQ("FIFO pipe", first[12]);
    const Texts second = handlesOf(table, 20314);
    ASSERT_EQ(10u, second.size());
    EXPECT_EQ("DIR /tmp/lsofcap", second[0]);
    EXPECT_EQ("sock protocol: NETLINK", second[6]);
    EXPECT_EQ("IPv4 localhost:43597 (LISTEN)", second[7]);
}

// The DEL row shows why the column matters: without SIZE/OFF, the pattern takes the node 10954499
// for the size and "/tmp/a " for the node, leaving "b/lib.so" as the name. The text from the
// heading's NAME column ends with that, so the whole "/tmp/a b/lib.so" is taken.
TEST(LsofHandles, LiteralRows) {
    // The skipped rows fail at different points. "a 7 root cwd" has too few fields for the pattern
    // and "a x root ..." has no digits for a pid, while 99999999999 matches the pattern but is
    // refused by toPid(), being above 4294967295.
    const std::vector<Row> rows = {
        {"interleaved pids",
         kHeading + "a         7 root  cwd    DIR  254,0     4096        2 /\n"
                    "b         8 root  cwd    DIR  254,0     4096        2 /b\n"
                    "a         7 root    3r   REG  254,0        6       12 /tmp/f\n",
         7,
         {"DIR /", "REG /tmp/f"}},
        {"pid 0 like any other",
         kHeading + "kernel    0 root  cwd    DIR  254,0     4096        2 /\n",
         0,
         {"DIR /"}},
        {"DEL line: no SIZE/OFF, a blank in the name",
         kHeading + "python3    12 root  DEL    REG  254,0          10954499 /tmp/a b/lib.so\n",
         12,
         {"REG /tmp/a b/lib.so"}},
        {"blank DEVICE, SIZE/OFF and NODE",
         "COMMAND   PID USER   FD      TYPE DEVICE SIZE/OFF NODE NAME\n"
         "sshd      44 root  cwd   unknown                       /proc/44/cwd (readlink: "
         "Permission denied)\n",
         44,
         {"unknown /proc/44/cwd (readlink: Permission denied)"}},
        {"name with blanks, full line",
         kHeading + "a         9 root    3w   REG  254,0        0 10954115 /tmp/held file.txt\n",
         9,
         {"REG /tmp/held file.txt"}},
        {"unaligned line: read by its fields",
         kHeading + "a 10 root 3w REG 254,0 0 10954115 /x\n",
         10,
         {"REG /x"}},
        {"heading only", kHeading, 7, {"absent"}},
        {"first line is the heading, whatever it says",
         "a         7 root  cwd    DIR  254,0     4096        2 /\n",
         7,
         {"absent"}},
        {"short and odd lines skipped",
         kHeading + "a 7 root cwd\n\nlsof: WARNING: something\na x root cwd DIR 1 2 3 /\n",
         7,
         {"absent"}},
        {"pid beyond 32 bits skipped",
         kHeading + "a 99999999999 root cwd DIR 254,0 4096 2 /\n",
         7,
         {"absent"}},
        {"empty output", "", 7, {"absent"}},
    };
    expectRows(rows, &lsof);
}

TEST(HandleToolHandles, LiteralRows) {
    // Neither these lines nor the separator match the heading or handle pattern, so the parser
    // passes over them.
    const std::string banner =
        "\n"
        "Handle listing\n"
        "\n";
    const std::string separator =
        "------------------------------------------------------------------------------\n";
    // In the row for pid 9, "5: Event" adds nothing because the pattern wants a blank after the
    // type, and the line ends there. The File line above the heading is dropped since no list is
    // current yet.
    const std::vector<Row> rows = {
        {"access mark, mixed case, trailing blanks",
         banner + separator + "svchost.exe pid: 1044 NT AUTHORITY\\SYSTEM\n" +
             "   1C: File  (RW-)   C:\\Windows\\System32\\En-US\\Svc.DLL.mui   \n" +
             "   2A: Key           HKLM\\SYSTEM\\ControlSet001\n",
         1044,
         {"File c:\\windows\\system32\\en-us\\svc.dll.mui", "Key hklm\\system\\controlset001"}},
        {"a repeated heading keeps the later handles",
         separator + "a.exe pid: 7 user\n   4: File  (R--)   C:\\one\n" + separator +
             "a.exe pid: 7 user\n   8: File  (R--)   C:\\Two\n",
         7,
         {"File c:\\two"}},
        {"a handle line before any heading",
         "   4: File  (R--)   C:\\early\nb.exe pid: 9 user\n   5: Event\n   6: Section \\x\n",
         9,
         {"Section \\x"}},
        {"CR LF line ends",
         "c.exe pid: 11 NT AUTHORITY\\SYSTEM\r\n   C: File  (---)   C:\\X\r\n",
         11,
         {"File c:\\x"}},
        {"no heading at all", "   4: File  (R--)   C:\\early\n", 0, {"absent"}},
        {"empty output", "", 0, {"absent"}},
    };
    expectRows(rows, &handleTool);
}

// Through the handler's parsers: a listed process gets its list, any other
// null handles.
TEST(HandleListings, ProcessesNotListedGetNullHandles) {
    for (bool windows : {false, true}) {
        const ProcessItem::List::Ptr processes = boost::make_shared<ProcessItem::List>();
        for (unsigned int pid : {7u, 8u}) {
            // The parsers below assign Handles for both items, by list or by null, so the fetch
            // passed here is not meant to run.
            processes->push_back(ProcessItem::make("live", pid, "a", 1, &fail_fetch));
        }
        if (windows) {
            ProcessItemHandler::parseHandleDataFor("a.exe pid: 7 u\n 4: File  (R--)   C:\\A\n",
                                                   *processes);
        } else {
            ProcessItemHandler::parseLSOF(
                kHeading + "a         7 root  cwd    DIR  254,0     4096        2 /\n", *processes);
        }
        // These two checks must stop the test on failure, since the size check reads through the
        // list pointer.
        ASSERT_TRUE((*processes)[0]->Handles->isSet());
        ASSERT_FALSE((*processes)[0]->Handles->isNull());
        EXPECT_EQ(1u, (*processes)[0]->Handles->value()->size());
        // Pid 8 is in neither text and must end up null, which is distinct from an empty list.
        EXPECT_TRUE((*processes)[1]->Handles->isNull());
    }
}
