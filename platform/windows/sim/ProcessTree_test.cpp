/*
 * Builds a small tree of real processes and checks which of them a walk lists and a tree kill
 * ends, with and without breakaways. Tree forks a root, a plain child, a breakaway intermediate
 * and a sleeper below it, and their pids come back over one pipe. The test first compares the
 * listings, then ends the tree from the root and expects the breakaway branch to go on; the
 * destructor kills and reaps what is left.
 */
#include "ProcessTree.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ProcessWatch.hpp"

using namespace zelvor::platform::sim;
using zelvor::testing::process_running;
using zelvor::testing::wait_until;

namespace {

// If exec fails, the process leaves with _exit, so a forked copy of the test runner never goes on
// into the tests or runs exit handlers.
[[noreturn]] void sleeper() {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
}

void tell(int fd, pid_t pid) {
    while (::write(fd, &pid, sizeof pid) < 0 && errno == EINTR) {
    }
}

// A root with a plain child, and a breakaway intermediate whose own child
// sleeps: root -> plain, root -> breakaway -> below.
struct Tree {
    pid_t root = 0, plain = 0, breakaway = 0, below = 0;

    Tree() {
        int report[2];
        EXPECT_EQ(0, ::pipe(report));
        root = ::fork();
        if (root == 0) {
            ::close(report[0]);
            const pid_t a = ::fork();
            if (a == 0) {
                sleeper();
            }
            tell(report[1], a);
            const pid_t b = ::fork();
            if (b == 0) {
                ::prctl(PR_SET_NAME, kBreakawayName, 0, 0, 0);
                const pid_t c = ::fork();
                if (c == 0) {
                    sleeper();
                }
                tell(report[1], c);
                ::pause();
                ::_exit(0);
            }
            tell(report[1], b);
            ::pause();
            ::_exit(0);
        }
        ::close(report[1]);
        pid_t got[3] = {};
        for (pid_t& pid : got) {
            while (::read(report[0], &pid, sizeof pid) < 0 && errno == EINTR) {
            }
        }
        ::close(report[0]);
        plain = got[0];
        below = got[1];
        breakaway = got[2];
    }

    ~Tree() {
        for (const pid_t pid : {below, breakaway, plain, root}) {
            ::kill(pid, SIGKILL);
        }
        ::waitpid(root, nullptr, 0);
    }
};

// Siblings come out of a walk in the order /proc lists them, so sets of pids are compared sorted.
std::vector<pid_t> sorted(std::vector<pid_t> pids) {
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace

TEST(ProcessTree, AWalkStopsAtBreakawaysUnlessToldToGoThrough) {
    Tree tree;
    ASSERT_TRUE(wait_until([&] { return tree.breakaway != 0; }));
    EXPECT_EQ(std::vector<pid_t>{tree.plain}, descendants(tree.root, false));
    EXPECT_EQ(sorted({tree.plain, tree.breakaway, tree.below}),
              sorted(descendants(tree.root, true)));

    // The root never got a group of its own, so end_tree skips its group kill here; that kill
    // would also hit the breakaway branch, which shares the group.
    end_tree(tree.root, false);
    EXPECT_TRUE(wait_until([&] { return !process_running(tree.plain); }));
    EXPECT_TRUE(wait_until([&] { return !process_running(tree.root); }));
    EXPECT_TRUE(process_running(tree.breakaway));
    EXPECT_TRUE(process_running(tree.below));
}
