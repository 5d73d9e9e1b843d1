#pragma once

// Programs timed beside their peers in the same run: each contender runs
// once to warm up, then once per turn, in an order rotated every turn so
// that none is always first or always after the same one. Wall time and the
// CPU time (user + system) of the child processes waited for during a run,
// grandchildren a child waited for included.

#include <functional>
#include <string>
#include <vector>

namespace zelvor {
namespace bench {

struct Contender {
    std::string name;
    // One run; throws std::runtime_error when the answer is wrong.
    std::function<void()> run;
    // Untimed, before each run (may be empty).
    std::function<void()> prepare;
};

struct Timings {
    std::vector<double> wall;  // seconds, one per turn
    std::vector<double> cpu;
};

// One Timings per contender, in the contenders' order.
std::vector<Timings> runAlternating(const std::vector<Contender>& contenders, int turns);

double median(std::vector<double> values);

// "<name> <median wall> <median cpu>" rows under a header.
void printMedians(const std::vector<Contender>& contenders, const std::vector<Timings>& timings);

// "<label> <ratio of the median wall times>".
void printWallRatio(const std::string& label, const Timings& ours, const Timings& peer);

// The runs from the environment variable, or the default (at least 1).
int turnsFrom(const char* variable, int fallback);

}  // namespace bench
}  // namespace zelvor
