/*
 * Forks a batch of children that exec sleep, then polls /proc until each has done so. The object
 * owns the children: the destructor and both failure paths of the constructor kill and reap them
 * through endAll.
 */
#include "SleepingProcesses.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace zelvor {
namespace bench {

namespace {

// Until exec succeeds, the child still carries the name inherited from its parent, so the name
// tells the two states apart.
bool runsSleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(in, name) && name == "sleep";
}

}  // namespace

SleepingProcesses::SleepingProcesses(int count, const char* argument) {
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", argument, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) {
            // A throwing constructor gets no destructor call, so the children already forked must
            // be ended here.
            endAll();
            throw std::runtime_error("fork failed");
        }
        _pids.push_back(pid);
    }
    // One deadline covers the whole batch, not each child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (pid_t pid : _pids) {
        while (!runsSleep(pid)) {
            if (std::chrono::steady_clock::now() > deadline) {
                endAll();
                throw std::runtime_error("the sleeping processes did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

SleepingProcesses::~SleepingProcesses() {
    endAll();
}

void SleepingProcesses::endAll() {
    for (pid_t pid : _pids) {
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : _pids) {
        ::waitpid(pid, nullptr, 0);
    }
    _pids.clear();
}

}  // namespace bench
}  // namespace zelvor
