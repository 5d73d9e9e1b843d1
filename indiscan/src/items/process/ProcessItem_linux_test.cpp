// Linux processes: the cmdline conversion, the listing read through a root
// directory of literal rows, and real children of the test.
#include "items/process/ProcessItem_linux.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeDocumentType.hpp"
#include "ProgramRunner.hpp"
#include "TempDir.hpp"
#include "MarkerChild.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::FieldSpec;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicator;
using zelvor::testing::MarkerChild;
using zelvor::testing::TempDir;
using zelvor::testing::waitFor;
using zelvor::testing::writeFile;

namespace {

// The size is passed because the texts hold NUL bytes, and building a string from the pointer
// alone would stop at the first one.
std::string bytes(const char* text, size_t size) {
    return std::string(text, size);
}

// The items of the list that hold every term.
std::vector<ProcessItem::Ptr> hitsOf(const ProcessItem::List& processes,
                                     const std::vector<FieldSpec>& fields) {
    std::vector<ProcessItem::Ptr> hits;
    for (const ProcessItem::Ptr& process : processes) {
        // Each process gets a new indicator, because the hits are kept in it: a shared one would
        // still report the hit of an earlier process.
        OpenIocIndicator::Ptr indicator = makeIndicator({"ioc00001", fields});
        process->evaluate(makeContext(), indicator);
        if (indicator->hasHit()) {
            hits.push_back(process);
        }
    }
    return hits;
}

// Gives a null pointer when the pid is not in the list, so callers assert on it first.
ProcessItem::Ptr findPid(const ProcessItem::List& processes, unsigned int pid) {
    for (const ProcessItem::Ptr& process : processes) {
        if (process->PID->value() == pid) {
            return process;
        }
    }
    return ProcessItem::Ptr();
}

// Goes through the handler and so reads the real /proc of the machine, unlike the tests that pass
// a root of their own.
ProcessItem::List::Ptr runningProcesses() {
    const ProcessItem::List::Ptr list = boost::make_shared<ProcessItem::List>();
    ProcessItemHandler::enumerateRunningProcesses(makeContext(), list);
    return list;
}

}  // namespace

// The sizes count every byte including the final NUL, 24 for the sshd line. In that literal
// "\00022" is a NUL followed by the text 22, since an octal escape ends after three digits.
TEST(ProcessArguments, CmdlineConversion) {
    const struct {
        const char* name;
        std::string cmdline;
        std::string arguments;
    } cases[] = {
        {"three arguments", bytes("/usr/sbin/sshd\0-D\0-p\00022\0", 24), " -D -p 22"},
        {"an empty argument", bytes("prog\0a\0\0b c\0", 12), " a  b c"},
        {"program only", bytes("prog\0", 5), ""},
        {"empty file (kernel thread)", "", ""},
        {"no NUL at all (rewritten title)", "sshd: user@pts/0", ""},
        {"no NUL at the end", bytes("prog\0a\0b", 8), " a b"},
        {"only the last NUL goes", bytes("prog\0\0", 6), " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.arguments, argumentsFromCmdline(c.cmdline)) << c.name;
        // Runs the same bytes through the stream overload, which must not stop at a NUL or skip
        // blanks.
        std::istringstream in(c.cmdline);
        EXPECT_EQ(c.arguments, argumentsFromCmdline(in)) << c.name;
    }
}

// A process table of literal rows under a root of the test's own.
TEST(LinuxProcesses, ListingThroughARoot) {
    TempDir root;
    const fs::path proc = root / "proc";
    fs::create_directories(proc / "10");
    // The 250 and 100 in this row are the user and the system ticks. At the 100 ticks per second
    // passed below they become 2500 and 1000 milliseconds.
    writeFile(proc / "10" / "stat",
              "10 (sshd) S 1 10 10 0 -1 4194560 100 0 0 0 250 100 0 0 20 0 1 0 5000 1 2\n");
    writeFile(proc / "10" / "cmdline", bytes("/usr/sbin/sshd\0-D\0-p\00022\0", 24));
    fs::create_symlink("/usr/sbin/sshd", proc / "10" / "exe");
    fs::create_directories(proc / "11");
    // The name itself holds brackets and a blank, so it must be read up to the last closing
    // bracket. Stopping at the first would cut it and shift the fields behind it.
    writeFile(proc / "11" / "stat",
              "11 (my (odd) name) R 10 11 11 0 -1 0 0 0 0 0 7 3 0 0 20 0 1 0 5001 1 2\n");
    writeFile(proc / "11" / "cmdline", "");  // a kernel thread
    fs::create_directories(proc / "12");
    writeFile(proc / "12" / "stat", "not a stat line\n");
    fs::create_directories(proc / "13");  // ended: no stat file
    writeFile(proc / "14", "");           // not a directory
    fs::create_directories(proc / "self");

    int handleFetches = 0;
    ProcessItem::List list;
    // The handles fetch only counts its calls, so that the test can show at the end that it was
    // not needed.
    enumerateLinuxProcesses(
        root.path(), 100, [&handleFetches]() { return ++handleFetches > 0; }, list);
    // Only 10 and 11 qualify: 12 has no readable record, 13 has no stat file, 14 is not a
    // directory and self is not a number.
    ASSERT_EQ(2u, list.size());

    const ProcessItem::Ptr sshd = findPid(list, 10);
    ASSERT_TRUE(sshd);
    EXPECT_EQ("live", sshd->source());
    EXPECT_EQ("sshd", sshd->Name->value());
    EXPECT_EQ(1u, sshd->ParentPID->value());
    EXPECT_EQ(2500u, sshd->UserTime->value());
    EXPECT_EQ(1000u, sshd->KernelTime->value());
    const std::vector<FieldSpec> all = {{'4', '0', "/usr/sbin/sshd"},
                                        {'5', '0', " -D -p 22"},
                                        {'7', '0', "1000"},
                                        {'8', '0', "2500"}};
    // These terms make the item read its path and arguments now, and they match only if it kept
    // the root of the listing.
    EXPECT_EQ(1u, hitsOf(list, all).size());

    const ProcessItem::Ptr odd = findPid(list, 11);
    ASSERT_TRUE(odd);
    EXPECT_EQ("my (odd) name", odd->Name->value());
    EXPECT_EQ(70u, odd->UserTime->value());
    odd->Path->maybeFetch();
    EXPECT_TRUE(odd->Path->isNull());  // no exe link
    odd->Arguments->maybeFetch();
    ASSERT_FALSE(odd->Arguments->isNull());
    EXPECT_EQ("", odd->Arguments->value());
    EXPECT_EQ(0, handleFetches);

    // Its cmdline gone (the process was reaped): null, not empty.
    fs::remove(proc / "10" / "cmdline");
    // A new listing is needed because the item in the first list has already read its arguments.
    ProcessItem::List again;
    enumerateLinuxProcesses(root.path(), 100, &fail_fetch, again);
    const ProcessItem::Ptr gone = findPid(again, 10);
    ASSERT_TRUE(gone);
    gone->Arguments->maybeFetch();
    EXPECT_TRUE(gone->Arguments->isNull());
}

// Helpers copied under names with a blank (one with "(" too), with known
// arguments (one of them empty), each holding a file open.
TEST(LinuxProcesses, RealChildrenFoundByNamePathArgumentsAndHandle) {
    TempDir dir;
    const fs::path held = dir / "held file.txt";
    writeFile(held, "x");
    // The first argument after the script becomes $0, so the shell opens the held file as
    // descriptor 3. The read then waits for input, which keeps the child alive with the file open.
    const std::string script = "exec 3<\"$0\"; read -r line";
    const std::vector<std::string> names = {"hold (me", "hold me"};
    std::vector<std::unique_ptr<MarkerChild>> children;
    for (const std::string& name : names) {
        // Running a copy of the shell gives the process both the wanted name and an exe link into
        // the test's directory.
        fs::copy_file("/bin/bash", dir / name);
        children.emplace_back(
            new MarkerChild((dir / name).string(), {name, "-c", script, held.string(), "", "b c"}));
        const fs::path fd = fs::path("/proc") / std::to_string(children.back()->pid()) / "fd" / "3";
        // The script opens the file some time after the child starts. Listing before this link
        // appears could catch a child that does not yet run the script or hold the file.
        ASSERT_TRUE(waitFor([&] {
            boost::system::error_code ec;
            return fs::read_symlink(fd, ec) == held;
        }));
    }

    const ProcessItem::List::Ptr list = runningProcesses();
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path helper = dir / names[i];
        const std::string pid = std::to_string(children[i]->pid());
        // The program's own name is dropped from the arguments, and the empty argument shows as
        // two blanks before "b c".
        const std::vector<ProcessItem::Ptr> hits =
            hitsOf(*list, {{'3', '0', names[i]},
                           {'4', '0', helper.string()},
                           {'5', '0', " -c " + script + " " + held.string() + "  b c"}});
        ASSERT_EQ(1u, hits.size()) << names[i];
        EXPECT_EQ(pid, std::to_string(hits[0]->PID->value()));
        EXPECT_EQ("ProcessItem: [live] " + names[i] + " (" + pid + ") " + helper.string(),
                  hits[0]->toStr());
    }

    // Handles through real lsof, stored in a queue of the test's own. (This
    // lsof leaves out processes whose name holds "(", so only the second
    // helper is asked about.)
    TempDir tools;
    const zelvor::pln::Pellrin::Ptr queue =
        boost::make_shared<zelvor::pln::Pellrin>(tools.str(), true);
    // Stores the handles in the items of the same list, so the terms below are evaluated on the
    // processes listed earlier.
    ASSERT_TRUE(ProcessItemHandler::fetchHandleDataFor(queue, makeContext(), list));
    const std::string pid = std::to_string(children[1]->pid());
    EXPECT_EQ(
        1u, hitsOf(*list, {{'1', '0', pid}, {'A', '0', held.string()}, {'2', '0', "REG"}}).size());
    // The same file asked for as a directory must not hit, which shows that the type counts as
    // well as the name.
    EXPECT_EQ(
        0u, hitsOf(*list, {{'1', '0', pid}, {'A', '0', held.string()}, {'2', '0', "DIR"}}).size());
}

TEST(LinuxProcesses, AReapedChildHasNullPathAndArguments) {
    MarkerChild child("/bin/sleep", {"sleep", "1000"});
    const unsigned int pid = static_cast<unsigned int>(child.pid());
    const ProcessItem::List::Ptr list = runningProcesses();
    const ProcessItem::Ptr item = findPid(*list, pid);
    ASSERT_TRUE(item);
    // The child is reaped after the listing but before the first fetch, so the item exists while
    // its /proc entry is gone.
    child.reap();
    item->Path->maybeFetch();
    item->Arguments->maybeFetch();
    EXPECT_TRUE(item->Path->isNull());
    EXPECT_TRUE(item->Arguments->isNull());
    // The pid term still matches the item, so the missing hit comes from the null arguments.
    EXPECT_EQ(0u, hitsOf(*list, {{'1', '0', std::to_string(pid)}, {'5', '3', "x"}}).size());
}

// A trace record names a pid that runs now; what was recorded is evaluated,
// never what /proc says of that pid.
TEST(LinuxProcesses, ATraceMadeItemNeverReadsTheLiveProcess) {
    // The argument 1001 marks the live process: it would turn up in the item's arguments if they
    // were read from /proc.
    MarkerChild child("/bin/sleep", {"sleep", "1001"});
    const ProcessItem::Ptr item = ProcessItem::make("trace", static_cast<unsigned int>(child.pid()),
                                                    "recorded", 1, &fail_fetch);
    *item->Path = "/recorded/path";
    *item->Arguments = " recorded";
    // Settles the handles as null, so the handle term below has no value to match.
    item->Handles->setNull();
    ProcessItem::List list;
    list.push_back(item);
    EXPECT_EQ(1u, hitsOf(list, {{'4', '0', "/recorded/path"}, {'5', '0', " recorded"}}).size());
    EXPECT_EQ(0u, hitsOf(list, {{'5', '2', "1001"}}).size());
    EXPECT_EQ(0u, hitsOf(list, {{'A', '3', "anything"}}).size());
    EXPECT_EQ(0u, hitsOf(list, {{'7', '1', "1"}}).size());  // no CPU times recorded
    EXPECT_EQ("ProcessItem: [trace] recorded (" + std::to_string(child.pid()) + ") /recorded/path",
              item->toStr());
}
