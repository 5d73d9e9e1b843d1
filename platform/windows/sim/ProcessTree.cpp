#include "ProcessTree.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace zelvor {
namespace platform {
namespace sim {

const char* const kBreakawayName = "zwin-breakaway";

namespace {

// A tree that keeps growing this many rounds after the first stop is given
// up on where it stands: each round stops every process found in the last.
const int kStopRounds = 64;

struct Entry {
    pid_t pid;
    pid_t parent;
    std::string name;
};

// The parent and name of one process from its stat line; false when it has
// gone.
bool readEntry(pid_t pid, Entry& entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 4 > line.size()) {
        return false;
    }
    entry.pid = pid;
    entry.name = line.substr(open + 1, close - open - 1);
    entry.parent = static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
    return true;
}

std::multimap<pid_t, Entry> childrenByParent() {
    std::multimap<pid_t, Entry> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        Entry entry;
        if (*end == '\0' && pid > 0 && readEntry(static_cast<pid_t>(pid), entry)) {
            children.emplace(entry.parent, entry);
        }
    }
    ::closedir(proc);
    return children;
}

std::vector<Entry> walk(pid_t root, bool throughBreakaways) {
    const std::multimap<pid_t, Entry> children = childrenByParent();
    const pid_t self = ::getpid();
    std::vector<Entry> found;
    std::vector<pid_t> parents{root};
    for (size_t next = 0; next < parents.size(); ++next) {
        const auto range = children.equal_range(parents[next]);
        for (auto it = range.first; it != range.second; ++it) {
            // The caller is never stopped: nothing would wake it.
            if (it->second.pid == self ||
                (!throughBreakaways && it->second.name == kBreakawayName)) {
                continue;
            }
            found.push_back(it->second);
            parents.push_back(it->second.pid);
        }
    }
    return found;
}

int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void signalPidfd(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

}  // namespace

void adopt_orphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

std::vector<pid_t> descendants(pid_t root, bool throughBreakaways) {
    std::vector<pid_t> pids;
    for (const Entry& entry : walk(root, throughBreakaways)) {
        pids.push_back(entry.pid);
    }
    return pids;
}

void end_tree(pid_t root, bool throughBreakaways) {
    // Signals go through descriptors of the processes: a process that ended
    // between the walk and the signal cannot lend its id to a stranger.
    std::vector<int> held;
    const int rootFd = openPidfd(root);
    if (rootFd < 0) {
        return;
    }
    signalPidfd(rootFd, SIGSTOP);
    held.push_back(rootFd);
    std::set<pid_t> stopped{root};
    for (int round = 0; round < kStopRounds; ++round) {
        bool more = false;
        for (const Entry& entry : walk(root, throughBreakaways)) {
            if (!stopped.insert(entry.pid).second) {
                continue;
            }
            const int fd = openPidfd(entry.pid);
            Entry now;
            if (fd < 0) {
                continue;
            }
            // Still the process the walk saw, below a parent that is held.
            if (!readEntry(entry.pid, now) || now.parent != entry.parent) {
                ::close(fd);
                continue;
            }
            signalPidfd(fd, SIGSTOP);
            held.push_back(fd);
            more = true;
        }
        if (!more) {
            break;
        }
    }
    if (::getpgid(root) == root) {
        ::kill(-root, SIGKILL);
    }
    for (const int fd : held) {
        signalPidfd(fd, SIGKILL);
        ::close(fd);
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
