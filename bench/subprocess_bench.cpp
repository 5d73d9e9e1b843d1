// How soon a time-limited Subprocess::wait notices that its child has ended.
// The child is a shell that exits at once (ExitAtOnce) or after sleeping
// 30 ms (Sleep30ms); the wall time of start plus wait is timed, so the
// figures compare between builds and against the peers below, not against
// zero. The counter wake_us is the mean time from the child's end to the
// wait's return: the child holds the write end of a pipe as its standard
// error, and a thread blocked on the read end sees end-of-file as it ends.
//
// Peers, on the same shell commands, started by fork and execve as
// Subprocess starts them:
// - Floor: a blocking waitpid, which wakes as the child ends (no time
//   limit, so it is what a waiting parent cannot beat);
// - Polling10ms: waitpid without blocking, then a 10 ms sleep, the waits
//   before children were waited for on a process descriptor;
// - PollingStepped: the same with steps of 1, 2, 4, 8 and then 10 ms, the
//   fallback where the kernel has no process descriptors.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Subprocess.hpp"

extern char** environ;

using zelvor::common::Subprocess;

namespace {

const char* const kExitAtOnce = "exit 0";
const char* const kSleep30ms = "exec sleep 0.03";

typedef std::chrono::steady_clock Clock;

// Marks when a child started by `start` ends: the child inherits the write
// end of a pipe as its standard error, and a thread waits for end-of-file.
class EndWatch {
public:
    template <typename Start>
    explicit EndWatch(Start start) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            std::abort();
        }
        const int savedStderr = ::dup(2);
        ::dup2(ends[1], 2);  // without close-on-exec: the child keeps it
        ::close(ends[1]);
        start();
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        _reader = std::thread([this, fd = ends[0]]() {
            char byte;
            while (::read(fd, &byte, 1) > 0) {
            }
            _ended = Clock::now();
            ::close(fd);
        });
    }
    // Microseconds from the child's end to now.
    double lateBy() {
        const Clock::time_point now = Clock::now();
        _reader.join();
        return std::chrono::duration<double, std::micro>(now - _ended).count();
    }

private:
    std::thread _reader;
    Clock::time_point _ended;
};

void waitFor(benchmark::State& state, const std::string& command) {
    double late = 0;
    for (auto _ : state) {
        std::unique_ptr<Subprocess> child;
        EndWatch watch([&]() {
            child.reset(new Subprocess(command, /*captureStdout=*/false,
                                       /*captureStderr=*/false, /*newProcessGroup=*/false));
        });
        if (!child->wait(10, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, 64) ||
            child->exitCode() != 0) {
            state.SkipWithError("the child did not end in time");
        }
        late += watch.lateBy();
    }
    state.counters["wake_us"] = benchmark::Counter(late, benchmark::Counter::kAvgIterations);
}

pid_t startShell(const char* command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        char shell[] = "/bin/bash";
        char dashC[] = "-c";
        std::string text(command);
        char* argv[] = {shell, dashC, &text[0], nullptr};
        ::execve(shell, argv, environ);
        ::_exit(127);
    }
    return pid;
}

// What a peer does until the child is reaped; its exit status.
enum class Waiting { Blocking, Polling10ms, PollingStepped };

int reap(pid_t pid, Waiting how) {
    int status = 0;
    if (how == Waiting::Blocking) {
        while (::waitpid(pid, &status, 0) < 0) {
        }
        return status;
    }
    std::chrono::milliseconds step(how == Waiting::Polling10ms ? 10 : 1);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(10));
    }
    return status;
}

void peer(benchmark::State& state, const char* command, Waiting how) {
    double late = 0;
    for (auto _ : state) {
        pid_t pid = -1;
        EndWatch watch([&]() { pid = startShell(command); });
        if (pid < 0 || reap(pid, how) != 0) {
            state.SkipWithError("the child failed");
        }
        late += watch.lateBy();
    }
    state.counters["wake_us"] = benchmark::Counter(late, benchmark::Counter::kAvgIterations);
}

void ExitAtOnce(benchmark::State& state) {
    waitFor(state, kExitAtOnce);
}
void Sleep30ms(benchmark::State& state) {
    waitFor(state, kSleep30ms);
}
void ExitAtOnce_Floor(benchmark::State& state) {
    peer(state, kExitAtOnce, Waiting::Blocking);
}
void Sleep30ms_Floor(benchmark::State& state) {
    peer(state, kSleep30ms, Waiting::Blocking);
}
void ExitAtOnce_Polling10ms(benchmark::State& state) {
    peer(state, kExitAtOnce, Waiting::Polling10ms);
}
void Sleep30ms_Polling10ms(benchmark::State& state) {
    peer(state, kSleep30ms, Waiting::Polling10ms);
}
void ExitAtOnce_PollingStepped(benchmark::State& state) {
    peer(state, kExitAtOnce, Waiting::PollingStepped);
}
void Sleep30ms_PollingStepped(benchmark::State& state) {
    peer(state, kSleep30ms, Waiting::PollingStepped);
}

}  // namespace

BENCHMARK(ExitAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExitAtOnce_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExitAtOnce_Polling10ms)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExitAtOnce_PollingStepped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sleep30ms)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sleep30ms_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sleep30ms_Polling10ms)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sleep30ms_PollingStepped)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
