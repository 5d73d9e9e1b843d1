// How soon a time-limited Subprocess::wait notices that its child has ended.
// The child is a shell that exits at once (ExitAtOnce) or after sleeping
// 30 ms (Sleep30ms); the wall time of start plus wait is timed, so the
// figures compare between builds, not against zero.
#include <benchmark/benchmark.h>

#include <string>

#include "Subprocess.hpp"

using zelvor::common::Subprocess;

namespace {

void waitFor(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        Subprocess child(command, /*captureStdout=*/false, /*captureStderr=*/false,
                         /*newProcessGroup=*/false);
        if (!child.wait(10, /*killOnTimeout=*/true, /*throwOnTimeout=*/false, 64) ||
            child.exitCode() != 0) {
            state.SkipWithError("the child did not end in time");
        }
    }
}

void ExitAtOnce(benchmark::State& state) {
    waitFor(state, "exit 0");
}

void Sleep30ms(benchmark::State& state) {
    waitFor(state, "exec sleep 0.03");
}

}  // namespace

BENCHMARK(ExitAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sleep30ms)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
