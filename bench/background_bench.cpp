// Foreground questions on an expensive document type, timed as the agent
// sees them: from starting Sarvik until its output pipes close (not merely
// until Sarvik exits). Runs the test-only "BackgroundProbe" type in test
// installation trees, so it needs a build with -DZELVOR_TEST_SEAMS=ON.
//
// StoredAnswer: the work has a stored result, which is printed.
// NewJobWithBusyRunner: the work is new; its background run takes 20 s, so
// the runner is still busy when the foreground run's 3 s budget ends. Each
// repetition uses a fresh tree; "max" is the figure to hold against 3.5 s.
// The trees wait for their runners when the benchmark ends.
//
//   cmake -S . -B build/bench-background -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DZELVOR_BENCH=ON -DZELVOR_TEST_SEAMS=ON -DZELVOR_BUILD_TESTS=OFF
//   cmake --build build/bench-background --target background_bench
//   build/bench-background/bin/background_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "Pellrin.hpp"
#include "QuestionEncoder.hpp"
#include "program/DocumentTypeHandler.hpp"

using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;

namespace {

const std::string kProbe = "BackgroundProbe";

std::string workHash(const QuestionSpec& question) {
    return zelvor::indiscan::sensor::NotYetImplementedHandler(kProbe).generateWorkHash(
        question.workFeatures(), question.workInput());
}

bool ran(benchmark::State& state, const ProgramResult& result, const std::string& expected) {
    if (result.timedOut || result.out != expected) {
        state.SkipWithError(
            ("unexpected answer (a build with -DZELVOR_TEST_SEAMS=ON?): " + result.out + result.err)
                .c_str());
        return false;
    }
    return true;
}

double longest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void StoredAnswer(benchmark::State& state) {
    InstallationTree tree;
    const QuestionSpec question{{{"aaaaaaaa", {{'h', '0', "found it"}}}}, {}};
    zelvor::pln::Pellrin queue(tree.tools().string(), false);
    const long now = static_cast<long>(std::time(nullptr));
    queue.writeJobResult(workHash(question),
                         boost::make_shared<zelvor::pln::PellrinJobResult>(
                             0, "_H(aaaaaaaa):found it\n", "", now, now + 3600));
    for (auto _ : state) {
        if (!ran(state, tree.runSensor(kProbe, question), "_H(aaaaaaaa):found it\n\n")) {
            break;
        }
    }
}

// CPU seconds used by the children this process has collected (Sarvik; the
// runner it starts outlives it and is not among them).
double childCpuSeconds() {
    struct rusage usage;
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void NewJobWithBusyRunner(benchmark::State& state) {
    static std::vector<std::unique_ptr<InstallationTree>> trees;
    const QuestionSpec question{{{"aaaaaaaa", {{'s', '0', "20"}, {'h', '0', "found it"}}}}, {}};
    double sarvikCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        trees.emplace_back(new InstallationTree);
        const double cpuBefore = childCpuSeconds();
        state.ResumeTiming();
        if (!ran(state, trees.back()->runSensor(kProbe, question), "_P():Submitted new job\n")) {
            break;
        }
        sarvikCpu += childCpuSeconds() - cpuBefore;
    }
    // Stays small however long the wait: waiting costs no CPU.
    state.counters["sarvik_cpu_ms"] =
        benchmark::Counter(sarvikCpu * 1000, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(StoredAnswer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("max", longest);
BENCHMARK(NewJobWithBusyRunner)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("max", longest);

BENCHMARK_MAIN();
