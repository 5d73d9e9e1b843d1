/*
 * Runs a program as a child process and gathers its output, errors and exit status under one
 * deadline. runProgram builds the environment and arguments, forks, feeds and drains the pipes in
 * a single poll loop, then reaps the child. Both stages share the deadline, and passing it in
 * either kills the child's whole process group. waitFor is a separate polling helper.
 */
#include "ProgramRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelvor {
namespace testing {

namespace {

// An end set to -1 is closed already, so closeEnd may be repeated and the destructor closes just
// what is left, also when runProgram throws.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fds[i] >= 0) {
            ::close(fds[i]);
            fds[i] = -1;
        }
    }
};

std::vector<std::string> buildEnvironment(const ProgramOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // The split is at the first equals sign: A=b=c gives the name A and the value b=c. An
        // entry without one is dropped.
        size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    // Removal comes before the additions, so a name in both unsetEnv and env ends up set.
    for (const auto& name : options.unsetEnv) {
        env.erase(name);
    }
    for (const auto& kv : options.env) {
        env[kv.first] = kv.second;
    }
    std::vector<std::string> out;
    for (const auto& kv : env) {
        out.push_back(kv.first + "=" + kv.second);
    }
    return out;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
    if (argv.empty()) {
        throw std::invalid_argument("runProgram needs a program");
    }
    // envStrings and args own the text that envp and argvp point into, so they must stay unchanged
    // until execve. Building them before the fork spares the child from allocating, which could
    // hang if another thread held the heap lock.
    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argvp;
    for (auto& s : args) argvp.push_back(&s[0]);
    argvp.push_back(nullptr);

    Pipe in, out, err;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(in.fds[0], 0);
        if (options.outputFile.empty()) {
            ::dup2(out.fds[1], 1);
        } else {
            // Opened before the chdir below, so a relative outputFile is resolved in the test's
            // own directory. A failure in either step exits with 126.
            const int file =
                ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (file < 0 || ::dup2(file, 1) < 0) {
                _exit(126);
            }
        }
        ::dup2(err.fds[1], 2);
        // The child gets its own process group so a deadline kill reaches all of it.
        ::setpgid(0, 0);
        // Started as users start it: this process ignores SIGPIPE (below) and
        // its libraries may block signals, neither of which a program inherits
        // in real use.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        ::execve(argvp[0], argvp.data(), envp.data());
        // Reached only when execve fails; a missing program thus shows up as exit status 127.
        _exit(127);
    }
    ::setpgid(pid, pid);
    // The parent must drop its copies of the child's ends: while it held a write end, the reads
    // below would never see end-of-file.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    ProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    size_t written = 0;
    // With no input the pipe closes at once, so a reading program sees the end. Otherwise writes
    // must not block: the child may be stuck on a full output pipe that only this loop drains.
    if (options.input.empty()) {
        in.closeEnd(1);
    } else {
        ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);
    }
    ::signal(SIGPIPE, SIG_IGN);

    // With outputFile set, the child's copies of the out pipe close on exec, so that pipe ends
    // early and result.out stays empty.
    while (out.fds[0] >= 0 || err.fds[0] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        std::vector<pollfd> fds;
        if (out.fds[0] >= 0) fds.push_back({out.fds[0], POLLIN, 0});
        if (err.fds[0] >= 0) fds.push_back({err.fds[0], POLLIN, 0});
        if (in.fds[1] >= 0) fds.push_back({in.fds[1], POLLOUT, 0});
        // Waits a second at most before the deadline is looked at again: 60000 ms left gives 1000,
        // 250 left gives 250.
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR) {
            throw std::runtime_error("poll failed");
        }
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == in.fds[1]) {
                ssize_t w = ::write(in.fds[1], options.input.data() + written,
                                    options.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A write error, such as EPIPE from a child that stopped reading, abandons the
                // rest of the input while output is still collected.
                if (w < 0 || written == options.input.size()) in.closeEnd(1);
                continue;
            }
            char buffer[65536];
            // A hang-up also sets revents; the read then returns the remaining bytes or 0, which
            // closes the end.
            ssize_t r = ::read(p.fd, buffer, sizeof(buffer));
            if (r > 0) {
                (p.fd == out.fds[0] ? result.out : result.err).append(buffer, static_cast<size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (p.fd == out.fds[0]) out.closeEnd(0); else err.closeEnd(0);
            }
        }
    }
    in.closeEnd(1);

    // A child's pipes close a moment before it can be reaped: wait on its
    // process descriptor for that, not a fixed sleep that timed runs would count.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    while (true) {
        // After a timeout the group has been sent SIGKILL, so a blocking wait will do.
        pid_t w = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (w == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                ::kill(-pid, SIGKILL);
            } else if (ended >= 0) {
                // The descriptor becomes readable when the child exits. The added millisecond
                // makes up for the fraction cut off in left. Where pidfd_open failed, the loop
                // sleeps in short steps instead.
                pollfd child = {ended, POLLIN, 0};
                ::poll(&child, 1, static_cast<int>(std::min<long>(left.count() + 1, 1000)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    if (ended >= 0) {
        ::close(ended);
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed by SIGKILL, signal 9, gives 137.
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

std::string builtProgram(const std::string& name) {
    return std::string(ZELVOR_TEST_BIN_DIR) + "/" + name;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
             std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // Tested before the clock, so the condition is tried at least once, even with a zero
        // deadline.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace testing
}  // namespace zelvor
