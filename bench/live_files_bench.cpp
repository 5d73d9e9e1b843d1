// The live files of a background FileItem question as the whole program,
// while four helper processes hold 10,000 distinct files open each: Sarvik
// run with "--background" in a test installation tree, with one FileName
// term that matches none of the files, so every open file is a candidate and
// none is a hit. "listed": a fresh tree, so no stored lsof result or live
// set, and lsof runs; "stored": another question in the tree a "listed" run
// left behind moments before, answered from its stored set. Beside them, in
// the same run and in turns, "lsof -b -w -K i" alone.
//
// Needs a build with -DZELVOR_TEST_SEAMS=ON (live_files_bench.sh builds
// one, runs this and prints the figures). ZELVOR_LIVE_BENCH_RUNS sets the
// turns (5 by default).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AlternatingRuns.hpp"
#include "InstallationTree.hpp"
#include "Pellrin.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"
#include "TempDir.hpp"

using zelvor::bench::Contender;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;

namespace {

const int kHolders = 4;
const int kFilesPerHolder = 10000;
const size_t kHeldFiles = size_t(kHolders) * kFilesPerHolder;
const char* const kLsof = "/usr/bin/lsof";
const std::chrono::seconds kDeadline(300);

size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// The helper processes, each holding its own 10,000 files open until it is
// killed when the benchmark ends.
class Holders {
public:
    explicit Holders(const boost::filesystem::path& directory) {
        std::vector<std::string> paths;
        for (int i = 0; i < kHolders * kFilesPerHolder; ++i) {
            paths.push_back((directory / ("held-" + std::to_string(i) + ".dat")).string());
            const int fd = ::open(paths.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, "held", 4) != 4) {
                throw std::runtime_error("cannot write " + paths.back());
            }
            ::close(fd);
        }
        for (int holder = 0; holder < kHolders; ++holder) {
            int ready[2];
            if (::pipe2(ready, O_CLOEXEC) != 0) {
                throw std::runtime_error("pipe failed");
            }
            const pid_t pid = ::fork();
            if (pid == 0) {
                hold(paths, holder, ready[1]);
            }
            ::close(ready[1]);
            if (pid < 0) {
                ::close(ready[0]);
                throw std::runtime_error("fork failed");
            }
            _pids.push_back(pid);
            char byte = 0;
            const bool held = ::read(ready[0], &byte, 1) == 1;
            ::close(ready[0]);
            if (!held) {
                throw std::runtime_error("a helper could not open its files");
            }
        }
    }
    ~Holders() {
        for (pid_t pid : _pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    // In the child: more descriptors than the default limit allows, then
    // the files, then a byte to say so.
    [[noreturn]] static void hold(const std::vector<std::string>& paths, int holder, int ready) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kFilesPerHolder + 64);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            ::_exit(2);
        }
        for (int i = holder * kFilesPerHolder; i < (holder + 1) * kFilesPerHolder; ++i) {
            if (::open(paths[static_cast<size_t>(i)].c_str(), O_RDONLY) < 0) {
                ::_exit(3);
            }
        }
        if (::write(ready, "r", 1) != 1) {
            ::_exit(4);
        }
        for (;;) {
            ::pause();
        }
    }

    std::vector<pid_t> _pids;
};

class LiveFilesBench {
public:
    LiveFilesBench() : _holders(_files.path()) {}

    std::vector<Contender> contenders() {
        return {
            {"FileItem question, lsof run (Sarvik --background)", [this] { askListed(); },
             [this] { freshTree(); }},
            {"FileItem question, stored set (Sarvik --background)", [this] { askStored(); },
             [this] { storedTree(); }},
            {"lsof -b -w -K i", [] { lsofAlone(); }, {}},
        };
    }

private:
    // A question no held file answers: every candidate is evaluated.
    static void ask(const InstallationTree& tree) {
        const QuestionSpec question{{{"bench001", {{'0', '0', "no-such-name.bench"}}}}, {}};
        ProgramOptions options;
        options.deadline = kDeadline;
        const ProgramResult r = tree.runSensor("FileItem", question, {"--background"}, options);
        if (r.timedOut || r.exitStatus != 0 || r.out.find("_") != std::string::npos) {
            throw std::runtime_error("unexpected answer (a build with -DZELVOR_TEST_SEAMS=ON?): " +
                                     r.out.substr(0, 300) + r.err.substr(0, 300));
        }
    }

    void freshTree() { _listed = std::make_unique<InstallationTree>(); }
    void askListed() { ask(*_listed); }

    void storedTree() {
        // The tree of the last "listed" run holds the newest stored set.
        if (_listed) {
            _stored = std::move(_listed);
        }
        zelvor::pln::Pellrin queue(_stored->tools().string(), false);
        const zelvor::pln::PellrinJobResult::Ptr set = queue.getResult("fileitem-live-files", 600);
        if (!set || count(set->stdOut, "\"FullPath\"") < kHeldFiles) {
            throw std::runtime_error("no stored set of every held file");
        }
    }
    void askStored() { ask(*_stored); }

    static void lsofAlone() {
        ProgramOptions options;
        options.deadline = kDeadline;
        const ProgramResult r =
            zelvor::testing::runProgram({kLsof, "-b", "-w", "-K", "i"}, options);
        if (r.timedOut || r.exitStatus != 0 || count(r.out, "\n") < kHeldFiles) {
            throw std::runtime_error("lsof failed");
        }
    }

    zelvor::testing::TempDir _files;
    Holders _holders;
    std::unique_ptr<InstallationTree> _listed;
    std::unique_ptr<InstallationTree> _stored;
};

}  // namespace

int main() {
    try {
        const int turns = zelvor::bench::turnsFrom("ZELVOR_LIVE_BENCH_RUNS", 5);
        LiveFilesBench bench;
        const std::vector<Contender> contenders = bench.contenders();
        const std::vector<zelvor::bench::Timings> timings =
            zelvor::bench::runAlternating(contenders, turns);
        std::printf("%d helpers holding %d files open each, median of %d runs, seconds\n", kHolders,
                    kFilesPerHolder, turns);
        zelvor::bench::printMedians(contenders, timings);
        zelvor::bench::printWallRatio("ratio, lsof run / lsof (goal: <= 1.15)", timings[0],
                                      timings[2]);
        zelvor::bench::printWallRatio("ratio, stored set / lsof (goal: <= 0.2)", timings[1],
                                      timings[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_files_bench: %s\n", e.what());
        return 1;
    }
}
