/*
 * Polls conditions and reads process states from Linux's /proc, for tests that wait on other
 * processes.
 */
#include "ProcessWatch.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zelvor {
namespace testing {

bool wait_until(const std::function<bool()>& condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        // Checked only after the condition failed, so even zero seconds gives it one try.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool process_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The name in parentheses may itself contain ')', so the last one counts: in "7 (a) b) Z 1"
    // the state is Z, two characters on.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace testing
}  // namespace zelvor
