/*
 * Times contenders in interleaved turns and reduces the samples to medians for printing. Results
 * are paired with contenders by index alone, so both vectors must keep the same order. CPU time is
 * the difference of two readings of a process-wide total, so any other child reaped during a run
 * is charged to it.
 */
#include "AlternatingRuns.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zelvor {
namespace bench {

namespace {

double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Whole seconds and microseconds are summed apart: 1.6 s user and 2.7 s system give 3 +
    // 1300000 / 1e6 = 4.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

std::vector<Timings> runAlternating(const std::vector<Contender>& contenders, int turns) {
    for (const Contender& contender : contenders) {
        if (contender.prepare) {
            contender.prepare();
        }
        contender.run();  // warm-up, and a first check of the answer
    }
    std::vector<Timings> timings(contenders.size());
    const size_t count = contenders.size();
    for (int turn = 0; turn < turns; ++turn) {
        for (size_t i = 0; i < count; ++i) {
            // With three contenders, turn 1 visits 1, 2, 0; results are stored under this index,
            // not the loop position.
            const size_t which = (i + static_cast<size_t>(turn)) % count;
            // Runs before either reading, so its wall time and the children it waits for stay out
            // of the sample.
            if (contenders[which].prepare) {
                contenders[which].prepare();
            }
            const double cpuBefore = childrenCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            contenders[which].run();
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
            timings[which].wall.push_back(wall.count());
            timings[which].cpu.push_back(childrenCpuSeconds() - cpuBefore);
        }
    }
    return timings;
}

// Takes a copy, so sorting leaves the caller's samples in turn order.
double median(std::vector<double> values) {
    if (values.empty()) {
        throw std::runtime_error("no values");
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An even count averages the middle pair: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printMedians(const std::vector<Contender>& contenders, const std::vector<Timings>& timings) {
    std::printf("%-52s%9s%9s\n", "", "wall", "cpu");
    for (size_t i = 0; i < contenders.size(); ++i) {
        std::printf("%-52s%9.3f%9.3f\n", contenders[i].name.c_str(), median(timings[i].wall),
                    median(timings[i].cpu));
    }
}

void printWallRatio(const std::string& label, const Timings& ours, const Timings& peer) {
    std::printf("%-52s%9.2f\n", label.c_str(), median(ours.wall) / median(peer.wall));
}

int turnsFrom(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    // Only an unset or empty variable takes the fallback; text without a leading number reads as 0
    // and becomes 1 below.
    const int turns = text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
    return std::max(1, turns);
}

}  // namespace bench
}  // namespace zelvor
