#pragma once

// Processes that do nothing but make the process table as long as on a busy
// host: each runs "sleep", started at once and killed when the object goes.

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace zelvor {
namespace bench {

class SleepingProcesses {
public:
    // Returns once every one runs sleep (its name is then "sleep"); throws
    // std::runtime_error when they cannot be started within a minute.
    SleepingProcesses(int count, const char* argument = "99999");
    ~SleepingProcesses();
    SleepingProcesses(const SleepingProcesses&) = delete;
    SleepingProcesses& operator=(const SleepingProcesses&) = delete;

    std::size_t size() const { return _pids.size(); }

private:
    void endAll();

    std::vector<pid_t> _pids;
};

}  // namespace bench
}  // namespace zelvor
