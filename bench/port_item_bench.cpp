// A foreground PortItem question as the whole program while a helper holds
// about 2,000 loopback TCP connections (both ends: 4,000 sockets) besides
// listeners and UDP sockets, and 1,000 other processes sleep, as on a busy
// host: Sarvik run in a test installation tree, timed
// until its output pipes close. Its LocalPort and Path terms make it list
// every socket and resolve the owners (once). Beside it, alternating in the
// same run and started the same way, "netstat -pan" alone over the same
// sockets, its output written to a file as Sarvik captures netstat's; the
// medians and their ratio are reported as counters. Needs a build with
// -DZELVOR_TEST_SEAMS=ON (port_item_bench.sh builds one and runs this).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "PortHelper.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"
#include "SleepingProcesses.hpp"
#include "TempDir.hpp"

using zelvor::testing::InstallationTree;
using zelvor::testing::PortHelper;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;

namespace {

const long kConnections = 2000;
const long kListeners = 50;
const long kUdpSockets = 50;
const int kOtherProcesses = 1000;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Run>
double millisecondsOf(const Run& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void PortItemQuestionBesideNetstat(benchmark::State& state) {
    PortHelper::Options options;
    options.connections = kConnections;
    options.listeners = kListeners;
    options.udpSockets = kUdpSockets;
    const PortHelper helper(options);
    const zelvor::bench::SleepingProcesses others(kOtherProcesses);
    InstallationTree tree;
    const QuestionSpec question{
        {{"bench001", {{'2', '0', helper.tcp}, {'8', '0', helper.image().string()}}}}, {}};
    const std::string answer = "_H(bench001):PortItem: [netstat] tcp 127.0.0.1:" + helper.tcp + " ";

    std::vector<double> ours, netstat;
    for (auto _ : state) {
        ProgramResult r;
        ours.push_back(millisecondsOf([&] { r = tree.runSensor("PortItem", question); }));
        if (r.timedOut || r.exitStatus != 0 || r.out.compare(0, answer.size(), answer) != 0) {
            state.SkipWithError(("unexpected answer (a build with -DZELVOR_TEST_SEAMS=ON?): " +
                                 r.out.substr(0, 200) + r.err.substr(0, 200))
                                    .c_str());
            return;
        }
        // Its output written to a file, as Sarvik captures netstat's: a
        // reader woken on each pipe write would slow it where both share a
        // processor.
        ProgramResult peer;
        zelvor::testing::ProgramOptions toFile;
        toFile.outputFile = (tree.tmp() / "netstat-alone.out").string();
        netstat.push_back(millisecondsOf([&] {
            peer = zelvor::testing::runProgram({"/usr/bin/netstat", "-pan"}, toFile);
        }));
        if (peer.exitStatus != 0 ||
            zelvor::testing::readFile(toFile.outputFile).find(helper.tcp) == std::string::npos) {
            state.SkipWithError("netstat failed");
            return;
        }
    }
    const double question_ms = median(ours), netstat_ms = median(netstat);
    state.counters["question_ms"] = question_ms;
    state.counters["netstat_ms"] = netstat_ms;
    state.counters["ratio"] = question_ms / netstat_ms;
}

}  // namespace

BENCHMARK(PortItemQuestionBesideNetstat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

BENCHMARK_MAIN();
