/*
 * Runs a command through cmd /c, optionally sending its output streams to temporary files, and
 * lets the caller wait for it with or without a time limit. The command constructor starts the
 * child and, for a managed one, tries to put it in a job object so that a kill reaches its
 * descendants too. A valid _processHandle means there is still a child to wait for. Both ways of
 * finishing, collected after a normal end and endChild after a kill, close it and set it to
 * INVALID_HANDLE_VALUE, which later waits and the destructor test.
 */
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <ctime>
#include <sstream>

#include "AssertionHandler.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "NotImplemented.hpp"
#include "Subprocess.hpp"

namespace zelvor {
namespace common {

namespace {

// One pass of a timed wait: a short wait on the child, then a pause.
const DWORD kWaitSliceMs = 10;
const DWORD kPauseMs = 100;

std::string handleText(void* handle) {
    std::ostringstream out;
    out << handle;
    return out.str();
}

TempFile::Ptr captureFile(const std::string& suffix) {
    return TempFile::Ptr(new TempFile(TempFile::defaultDirectory(), Subprocess::TEMP_PREFIX,
                                      suffix + Subprocess::TEMP_SUFFIX));
}

}  // namespace

// _newProcessGroup holds whether the child is managed: in a job of its own.
Subprocess::Subprocess(const std::string& command, bool captureStdout, bool captureStderr,
                       bool managed)
    : _pid(-1),
      _exitCode(-1),
      _newProcessGroup(managed),
      _reaped(false),
      _processHandle(INVALID_HANDLE_VALUE),
      _job(nullptr) {
    // The interpreter strips the outer quotes and applies the redirections.
    std::string inner = "\"" + command;
    if (captureStdout) {
        _stdOutFile = captureFile(".stdout");
        inner += ">\"" + _stdOutFile->path() + "\"";
    }
    if (captureStderr) {
        _stdErrFile = captureFile(".stderr");
        inner += " 2> \"" + _stdErrFile->path() + "\"";
    }
    inner += "\" ";

    // The error_code overload does not throw: an unreadable working directory only spoils this
    // trace line.
    boost::system::error_code ec;
    LOG_TRACE("CWD at execution time: " << boost::filesystem::current_path(ec).string());
    LOG_DEBUG("Executing: " << inner);
    // With nothing captured, the command exit 70000 becomes cmd /c "exit 70000" followed by a
    // blank.
    std::string commandLine = "cmd /c " + inner;
    LOG_TRACE("Subprocess command: " << commandLine);

    // An unmanaged child must outlive its caller, so it asks to leave the caller's job. If that
    // job forbids breakaway, creation fails with error 5, access denied.
    const DWORD flags = managed ? 0 : (CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &created)) {
        // Read at once, because a later system call, even the logging, may overwrite the thread's
        // last error.
        const DWORD error = GetLastError();
        LOG_ERROR("Failed to create process: " << error);
        throw Exception("Failed to create process: " + std::to_string(error));
    }
    _processHandle = created.hProcess;
    CloseHandle(created.hThread);
    _pid = static_cast<int>(GetProcessId(created.hProcess));
    LOG_TRACE("Child process created with handle: " << handleText(_processHandle));

    if (!managed) {
        LOG_TRACE("No job object assigned. This is an unmanaged (probably background) process");
        return;
    }
    // From here on a failure is only logged: the child is already running, _job stays null and
    // endChild falls back to TerminateProcess.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) {
        LOG_WARN(
            "We failed to create a job object for the child process. Kill on timeout will be "
            "best-effort error="
            << GetLastError());
        return;
    }
    // Queried first so that the write below adds one flag and keeps the other limits as they were.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (!QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                   nullptr)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        LOG_WARN("Failed to query job object flags error=" << error);
        return;
    }
    // Children of the job may still leave it, as unmanaged children do.
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        LOG_WARN("Failed to set job object flags error=" << error);
        return;
    }
    if (!AssignProcessToJobObject(job, _processHandle)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        LOG_WARN(
            "We failed to assign the job object for the child process. Kill on timeout will "
            "be best-effort error="
            << error);
        return;
    }
    // Stored only after the assignment succeeded, so a non-null _job means that the child is in
    // it.
    _job = job;
    BOOST_ASSERT_MSG(_job != nullptr, "0 < _job");
    LOG_TRACE("We have a job associated with the child process");
}

// Nothing here runs a program without the command interpreter yet: no
// child, so no handle or job either.
Subprocess::Subprocess(const std::vector<std::string>& /*arguments*/, bool /*captureStdout*/,
                       bool /*captureStderr*/, bool managed)
    : _pid(-1), _exitCode(-1), _newProcessGroup(managed), _reaped(false) {
    not_implemented_on_this_platform("Running a program without the command interpreter");
}

Subprocess::~Subprocess() {
    // Only a managed child is killed here. An unmanaged one runs on and merely loses this handle.
    // endChild resets both handles, so the checks below do not close them twice.
    if (_newProcessGroup && _processHandle != INVALID_HANDLE_VALUE) {
        endChild();
    }
    if (_processHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(_processHandle);
    }
    if (_job != nullptr) {
        CloseHandle(_job);
    }
    _stdErrFile.reset();
    _stdOutFile.reset();
}

// Records a normal end. The job handle stays open until the destructor, and closing it there does
// not end remaining descendants, as no kill-on-close limit is set.
void Subprocess::collected(int status) {
    LOG_DEBUG("Child process " << handleText(_processHandle) << " completed status=" << status);
    CloseHandle(_processHandle);
    _processHandle = INVALID_HANDLE_VALUE;
    _pid = 0;
    _exitCode = status;
    _reaped = true;
}

bool Subprocess::wait(unsigned int timeoutSeconds, bool killOnTimeout, bool throwOnTimeout,
                      unsigned int maxStdoutMb, const OutputSink& sink) {
    // Handed over whole once the child has ended: nothing here reads the
    // capture while it grows.
    const bool ended = wait(timeoutSeconds, killOnTimeout, throwOnTimeout, maxStdoutMb);
    if (ended && sink) {
        const std::string output = stdOut();
        sink(output.data(), output.size());
    }
    return ended;
}

bool Subprocess::wait(unsigned int timeoutSeconds, bool killOnTimeout, bool throwOnTimeout,
                      unsigned int maxStdoutMb) {
    // Also true after endChild, so a wait following a kill returns true while the exit code is
    // still -1.
    if (_processHandle == INVALID_HANDLE_VALUE) {
        return true;
    }
    DWORD code = 0;
    // Zero means no time limit. This branch returns before the loop, so maxStdoutMb has no effect
    // on it.
    if (timeoutSeconds == 0) {
        WaitForSingleObject(_processHandle, INFINITE);
        GetExitCodeProcess(_processHandle, &code);
        collected(static_cast<int>(code));
        return true;
    }

    // The clock counts whole seconds: a timeout of 5 begun at 100.9 expires when it reads 105,
    // after about 4.1 seconds.
    const std::time_t deadline = std::time(nullptr) + timeoutSeconds;
    bool timedOut = true;
    bool runaway = false;
    while (std::time(nullptr) < deadline) {
        if (maxStdoutMb != 0 && _stdOutFile) {
            const unsigned long size = getFileSizeMb(stdOutFile());
            LOG_TRACE("stdout is currently " << size << " mb");
            // Strictly greater: with a limit of 64, a size of 64 passes and 65 stops the loop.
            if (size > maxStdoutMb) {
                LOG_WARN("runaway stdout detected. process will be killed");
                runaway = true;
                timedOut = false;
                break;
            }
        }
        const DWORD result = WaitForSingleObject(_processHandle, kWaitSliceMs);
        if (result == WAIT_OBJECT_0) {
            LOG_TRACE("WaitResult: 0x" << std::hex << result);
            GetExitCodeProcess(_processHandle, &code);
            collected(static_cast<int>(code));
            return true;
        }
        Sleep(kPauseMs);
    }

    // A runaway child is killed even when killOnTimeout is false. A timeout without that flag
    // leaves child and handle alone, so the caller can wait again, even after the exception below.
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

// Ends the child (with everything it started when it has a job) and lets go
// of its handles; the exit code stays -1.
void Subprocess::endChild() {
    // Needs a valid handle, which both callers check first.
    LOG_INFO("Issuing kill to " << handleText(_processHandle));
    if (_job != nullptr) {
        TerminateJobObject(_job, 1);
        CloseHandle(_job);
        _job = nullptr;
    } else {
        // Without a job only the interpreter itself ends; programs it started keep running.
        TerminateProcess(_processHandle, 1);
    }
    CloseHandle(_processHandle);
    _processHandle = INVALID_HANDLE_VALUE;
    _pid = 0;
}

void reset_child_signal_handling() {
    // Windows children need no signal set-up.
}

}  // namespace common
}  // namespace zelvor
