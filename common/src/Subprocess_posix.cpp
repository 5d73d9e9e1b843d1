#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "ChildDescriptors.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "PosixFileDescriptor.hpp"
#include "PrivateFile.hpp"
#include "Subprocess.hpp"
#include "WorkingDirectoryRestore.hpp"

extern char** environ;

namespace zelvor {
namespace common {

namespace {

typedef std::chrono::steady_clock SteadyClock;

// Between SIGTERM and SIGKILL when a child is ended.
const std::chrono::milliseconds kKillGrace(1000);
// How long a SIGKILLed child may take to be reaped before it is given up.
const std::chrono::milliseconds kReapLimit(5000);
// How often a time-limited wait examines the size of the captured output
// while the child runs.
const std::chrono::milliseconds kOutputCheckStep(10);
// Polling steps where the kernel gives no process descriptor: short at first,
// so a quick child is seen soon, then at most this long.
const std::chrono::milliseconds kFirstStep(1);
const std::chrono::milliseconds kLongestStep(10);

// A descriptor that becomes readable when the child ends, so that waits wake
// at its end rather than at the next polling step; -1 where the kernel has
// none. Opening it neither reaps the child nor changes what waitpid sees.
int openChildDescriptor(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Pauses until the child's descriptor says it has ended or `until` has come,
// whichever is first. Without a descriptor, sleeps one polling step (never
// past `until`), and the step grows.
void pauseForChild(int childFd, SteadyClock::time_point until, std::chrono::milliseconds& step) {
    const SteadyClock::duration left = until - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) {
        return;
    }
    if (childFd < 0) {
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(step, left));
        step = std::min(step * 2, kLongestStep);
        return;
    }
    // Rounded up: a pause that ended before `until` would only spin.
    const long long millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    struct pollfd ended = {childFd, POLLIN, 0};
    ::poll(&ended, 1, static_cast<int>(std::min<long long>(millis, INT_MAX)));
}

// Keeps a capture descriptor clear of 0, 1 and 2, so the child's dup2 onto
// its standard streams always makes a fresh, inheritable copy.
int aboveStandardStreams(int fd) {
    if (fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// Creates the capture file afresh (never through a link, never an existing
// file), readable by the owner only. Returns the open descriptor.
int createCaptureFile(TempFile::Ptr& file, const std::string& suffix) {
    const std::string errorText = "Failed to create capture file: ";
    PrivateTempFile created =
        create_private_temp_file(TempFile::defaultDirectory(), Subprocess::TEMP_PREFIX,
                                 suffix + Subprocess::TEMP_SUFFIX, errorText);
    file = created.file;
    const int fd = aboveStandardStreams(created.descriptor);
    if (fd < 0) {
        const int error = errno;
        file.reset();
        throw ErrNoException(error, errorText + created.file->path());
    }
    return fd;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// True once the child has ended; it is left unreaped, so its id (and its
// process group) cannot be reused meanwhile.
bool hasEnded(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid == pid;
}

// Where the shell would find the program: a name with a slash as it is,
// else the first executable regular file of that name in a PATH directory
// (an empty entry is the working directory). A name found nowhere is given
// back, so that its exec fails as the shell's lookup does.
std::string programOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* const variable = std::getenv("PATH");
    const std::string path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = std::min(path.find(':', begin), path.size());
        const std::string directory = path.substr(begin, end - begin);
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == path.size()) {
            return name;
        }
        begin = end + 1;
    }
}

// What the child of a start does before its exec, on a frame of its own
// below its parent's (whose memory it borrows after vfork): system calls
// only, reading what the parent prepared and writing nothing of it.
struct ChildStart {
    const char* path;
    char* const* argv;
    int stdOutFd;
    int stdErrFd;
    bool newProcessGroup;
};

[[noreturn]] __attribute__((noinline)) void runChild(const ChildStart& start) noexcept {
    struct sigaction defaultAction;
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    defaultAction.sa_flags = 0;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
            current.sa_handler != SIG_IGN) {
            ::sigaction(signal, &defaultAction, nullptr);
        }
    }
    if (start.newProcessGroup) {
        ::setpgid(0, 0);
    }
    if ((start.stdOutFd >= 0 && ::dup2(start.stdOutFd, STDOUT_FILENO) < 0) ||
        (start.stdErrFd >= 0 && ::dup2(start.stdErrFd, STDERR_FILENO) < 0)) {
        ::_exit(126);
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    close_inherited_descriptors();
    ::execve(start.path, start.argv, environ);
    ::_exit(127);
}

}  // namespace

Subprocess::Subprocess(const std::string& command, bool captureStdout, bool captureStderr,
                       bool newProcessGroup)
    : _pid(-1), _exitCode(-1), _newProcessGroup(newProcessGroup), _reaped(false) {
    // The shell would see the line only up to a NUL byte.
    if (command.find('\0') != std::string::npos) {
        throw Exception("Failed to execute: " + command);
    }
    start(command, "/bin/bash", {"/bin/bash", "-c", command}, captureStdout, captureStderr);
}

Subprocess::Subprocess(const std::vector<std::string>& arguments, bool captureStdout,
                       bool captureStderr, bool newProcessGroup)
    : _pid(-1), _exitCode(-1), _newProcessGroup(newProcessGroup), _reaped(false) {
    std::string command;
    for (const std::string& argument : arguments) {
        command += (command.empty() ? "" : " ") + argument;
    }
    if (arguments.empty() || arguments[0].empty() ||
        std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
            return argument.find('\0') != std::string::npos;
        })) {
        throw Exception("Failed to execute: " + command);
    }
    start(command, programOnPath(arguments[0]), arguments, captureStdout, captureStderr);
}

void Subprocess::start(const std::string& command, const std::string& program,
                       const std::vector<std::string>& arguments, bool captureStdout,
                       bool captureStderr) {
    int stdOutFd = -1;
    int stdErrFd = -1;
    if (captureStdout) {
        stdOutFd = createCaptureFile(_stdOutFile, ".stdout");
    }
    PosixFileDescriptor stdOutGuard(stdOutFd);
    if (captureStderr) {
        stdErrFd = createCaptureFile(_stdErrFile, ".stderr");
    }
    PosixFileDescriptor stdErrGuard(stdErrFd);

    LOG_TRACE("CWD at execution time: " << current_directory());
    LOG_DEBUG("Executing: " << command);

    // Everything the child needs is prepared here: after vfork it only
    // makes system calls (runChild).
    std::vector<std::vector<char>> words;
    for (const std::string& argument : arguments) {
        words.emplace_back(argument.begin(), argument.end());
        words.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (std::vector<char>& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const ChildStart child{program.c_str(), argv.data(), stdOutFd, stdErrFd, _newProcessGroup};
    sigset_t allSignals;
    sigfillset(&allSignals);

    // Output already written must not appear after the child's.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    // vfork: the child borrows this process's memory until its exec instead
    // of a copy of its page tables, which costs milliseconds per start on a
    // loaded virtual host. Signals stay blocked until the child has put
    // every handled signal back to its default: no handler of ours may run
    // in it.
    sigset_t callerSignals;
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &callerSignals);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        runChild(child);
    }
    ::pthread_sigmask(SIG_SETMASK, &callerSignals, nullptr);
    if (pid < 0) {
        throw Exception("Failed to execute: " + command);
    }

    if (_newProcessGroup) {
        // Set from both sides, so the group exists before anyone signals it.
        ::setpgid(pid, pid);
        if (::getpgid(pid) == pid) {
            LOG_INFO("Set managed process group id to: " << pid);
        } else {
            LOG_WARN(
                "Failed to create a new process group for managed process. We may not be able to "
                "terminate fully");
        }
    }
    LOG_DEBUG("Child process: " << pid);
    _pid = pid;
}

Subprocess::~Subprocess() = default;

void Subprocess::collected(int status) {
    _exitCode = exitCodeOf(status);
    _reaped = true;
}

bool Subprocess::wait(unsigned int timeoutSeconds, bool killOnTimeout, bool throwOnTimeout,
                      unsigned int maxStdoutMb) {
    return wait(timeoutSeconds, killOnTimeout, throwOnTimeout, maxStdoutMb, OutputSink());
}

namespace {

// Reads what the child has written to its capture file since the last call
// and hands it on; the file is opened on first use.
class CaptureReader {
public:
    CaptureReader(const TempFile::Ptr& file, const Subprocess::OutputSink& sink)
        : _file(file), _sink(sink) {}

    void readOn() {
        if (!_sink || !_file) {
            return;
        }
        if (!_descriptor.owns()) {
            _descriptor = open_descriptor(_file->path(), O_RDONLY | O_CLOEXEC);
            if (!_descriptor.owns()) {
                return;
            }
        }
        char block[65536];
        ssize_t got;
        while ((got = ::read(_descriptor, block, sizeof(block))) > 0 ||
               (got < 0 && errno == EINTR)) {
            if (got > 0) {
                _sink(block, static_cast<std::size_t>(got));
            }
        }
    }

private:
    const TempFile::Ptr& _file;
    const Subprocess::OutputSink& _sink;
    PosixFileDescriptor _descriptor;
};

}  // namespace

bool Subprocess::wait(unsigned int timeoutSeconds, bool killOnTimeout, bool throwOnTimeout,
                      unsigned int maxStdoutMb, const OutputSink& sink) {
    if (_pid <= 0 || _reaped) {
        return true;
    }
    CaptureReader capture(_stdOutFile, sink);
    if (timeoutSeconds == 0 && !sink) {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(_pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        if (result != _pid) {
            throw ErrNoException(errno, "Failed to query child");
        }
        LOG_INFO("Child process " << _pid << " completed status=" << status);
        collected(status);
        return true;
    }

    // Without a limit (a sink given), a deadline no run reaches.
    const SteadyClock::duration limit =
        timeoutSeconds == 0 ? SteadyClock::duration(std::chrono::hours(24 * 365))
                            : SteadyClock::duration(std::chrono::seconds(timeoutSeconds));
    const SteadyClock::time_point deadline = SteadyClock::now() + limit;
    const bool checkOutput = maxStdoutMb != 0 && _stdOutFile;
    const bool stepped = checkOutput || sink;
    const PosixFileDescriptor childFd(openChildDescriptor(_pid));
    std::chrono::milliseconds step = kFirstStep;
    bool timedOut = false;
    bool runaway = false;
    while (true) {
        if (checkOutput && getFileSizeMb(_stdOutFile->path()) > maxStdoutMb) {
            runaway = true;
            break;
        }
        capture.readOn();
        int status = 0;
        const pid_t result = ::waitpid(_pid, &status, WNOHANG);
        if (result == _pid) {
            _pid = 0;
            collected(status);
            capture.readOn();  // what it wrote last
            return true;
        }
        if (result < 0 && errno != EINTR) {
            throw ErrNoException(errno, "Failed to query child");
        }
        const SteadyClock::time_point now = SteadyClock::now();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        pauseForChild(childFd, stepped ? std::min(deadline, now + kOutputCheckStep) : deadline,
                      step);
    }

    if ((killOnTimeout && timedOut) || runaway) {
        endChild();
    }
    if (throwOnTimeout && timedOut) {
        throw Exception("Process did not complete in time");
    }
    if (runaway) {
        throw Exception("stdout breached runaway threshold");
    }
    return false;
}

void Subprocess::endChild() {
    pid_t target = _newProcessGroup ? -_pid : _pid;
    LOG_INFO("Issuing kill to " << target);
    if (::kill(target, SIGTERM) != 0 && errno == ESRCH && target < 0) {
        target = _pid;  // the group was never made: end the child itself
        ::kill(target, SIGTERM);
    }

    const PosixFileDescriptor childFd(openChildDescriptor(_pid));
    std::chrono::milliseconds step = kFirstStep;
    const SteadyClock::time_point graceEnd = SteadyClock::now() + kKillGrace;
    while (!hasEnded(_pid) && SteadyClock::now() < graceEnd) {
        pauseForChild(childFd, graceEnd, step);
    }
    // Also ends whatever of the group outlived its leader.
    ::kill(target, SIGKILL);

    const SteadyClock::time_point reapEnd = SteadyClock::now() + kReapLimit;
    while (true) {
        int status = 0;
        const pid_t result = ::waitpid(_pid, &status, WNOHANG);
        if (result == _pid || (result < 0 && errno != EINTR)) {
            // Ended by us: it did not complete, so the exit code stays -1.
            _pid = 0;
            _reaped = true;
            return;
        }
        if (SteadyClock::now() >= reapEnd) {
            LOG_WARN("Child process " << _pid << " did not end after SIGKILL");
            return;
        }
        pauseForChild(childFd, reapEnd, step);
    }
}

void reset_child_signal_handling() {
    struct sigaction action;
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace common
}  // namespace zelvor
