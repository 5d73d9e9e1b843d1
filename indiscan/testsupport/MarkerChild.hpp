#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor {
namespace testing {

// A child of the test running a program with the given argv (argv[0]
// included) and default signal handling; its standard input is a pipe the
// test holds open, so a child that reads it waits until the object goes.
// Killed and reaped when the object goes, or by reap().
class MarkerChild {
public:
    MarkerChild(const std::string& program, const std::vector<std::string>& argv) {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        _pid = ::fork();
        if (_pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (_pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s < NSIG; ++s) {
                ::signal(s, SIG_DFL);
            }
            ::dup2(input[0], 0);
            ::execv(program.c_str(), args.data());
            ::_exit(127);
        }
        ::close(input[0]);
        _input = input[1];
    }
    ~MarkerChild() { reap(); }
    MarkerChild(const MarkerChild&) = delete;
    MarkerChild& operator=(const MarkerChild&) = delete;

    pid_t pid() const { return _pid; }

    // Whether the child has ended on its own; it is then reaped.
    bool ended() {
        if (_pid > 0 && ::waitpid(_pid, nullptr, WNOHANG) == _pid) {
            ::close(_input);
            _pid = -1;
        }
        return _pid <= 0;
    }

    // Ends the child and waits for it; its pid is then free.
    void reap() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
            ::close(_input);
            _pid = -1;
        }
    }

private:
    pid_t _pid;
    int _input;
};

}  // namespace testing
}  // namespace zelvor
