/*
 * Reads process states, parents and open files from /proc so that tests can follow a scanner
 * started by another process. waitForScannerOn() polls in two stages, first for the child and its
 * program, then for the open file.
 */
#include "ScannerProcesses.hpp"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <sstream>

#include "ProcPids.hpp"
#include "ProgramRunner.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool processEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may itself contain ") ", so the last one is taken; the state letter
    // follows it. A stat file that cannot be read leaves the text empty and counts as ended.
    const size_t close = stat.rfind(") ");
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

std::vector<unsigned int> childrenOf(unsigned int parent) {
    std::vector<unsigned int> children;
    const common::Vector<unsigned int>::Ptr pids = common::ProcPids::enumerate();
    for (unsigned int pid : *pids) {
        const common::ProcPidStat::Ptr stat = common::ProcPids::stat(pid);
        // A process may vanish between the listing and this lookup; without a stat it is passed
        // over.
        if (stat && stat->ppid() == parent) {
            children.push_back(pid);
        }
    }
    return children;
}

bool waitForScannerOn(unsigned int parent, const fs::path& file, pid_t& scanner) {
    std::vector<unsigned int> children;
    // A child just forked still shows its parent's program, so having a child is not enough: the
    // path must contain "yara" as well.
    if (!waitFor([&] {
            children = childrenOf(parent);
            return !children.empty() &&
                   common::ProcPids::exe(children.front()).find("yara") != std::string::npos;
        }) ||
        children.size() != 1) {
        return false;
    }
    scanner = static_cast<pid_t>(children.front());
    const fs::path fds = "/proc/" + std::to_string(scanner) + "/fd";
    return waitFor([&] {
        // The error_code overloads keep a descriptor that closes during the walk from throwing;
        // the next poll looks again. The links hold absolute, resolved paths, so `file` must be
        // given in that form to match.
        boost::system::error_code ec;
        for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
            if (fs::read_symlink(it->path(), ec) == file) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace testing
}  // namespace zelvor
