// A background ProcessItem question, as the whole program, while 1,000
// marker children sleep: Sarvik run with "--background" in a test
// installation tree, timed until its output pipes close. Its name, path and
// arguments terms take every process that has a path through to its
// arguments (stop on first hit off), and the markers are its hits. Beside
// it, in the same run, "ps -eo pid,ppid,comm,args" over the same processes.
// Needs a build with -DZELVOR_TEST_SEAMS=ON (process_item_bench.sh builds
// one, runs this and prints the ratio of the medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"
#include "SleepingProcesses.hpp"

using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;

namespace {

const int kMarkers = 1000;
const char* const kMarkerArgument = "99999.25";

// The sleeping markers, started once for both benchmarks and ended when the
// program ends.
zelvor::bench::SleepingProcesses& markers() {
    static zelvor::bench::SleepingProcesses started(kMarkers, kMarkerArgument);
    return started;
}

size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void ProcessItemQuestion(benchmark::State& state) {
    const size_t expected = markers().size();
    InstallationTree tree;
    const QuestionSpec question{{{"bench001",
                                  {{'3', '1', "no such name"},
                                   {'4', '3', "/no/such/directory/"},
                                   {'5', '0', std::string(" ") + kMarkerArgument}}}},
                                {{'F', "0"}}};
    for (auto _ : state) {
        const ProgramResult r = tree.runSensor("ProcessItem", question, {"--background"});
        // One hit line per marker.
        if (r.timedOut || r.exitStatus != 0 || lines(r.out) != expected) {
            state.SkipWithError(("unexpected answer (a build with -DZELVOR_TEST_SEAMS=ON?), " +
                                 std::to_string(lines(r.out)) + " lines: " + r.out.substr(0, 200) +
                                 r.err.substr(0, 200))
                                    .c_str());
            break;
        }
    }
}

void PsListing(benchmark::State& state) {
    const size_t expected = markers().size();
    for (auto _ : state) {
        const ProgramResult r =
            zelvor::testing::runProgram({"/usr/bin/ps", "-eo", "pid,ppid,comm,args"});
        if (r.exitStatus != 0 || lines(r.out) < expected) {
            state.SkipWithError("ps failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(ProcessItemQuestion)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(PsListing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
