#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <ctime>
#include <sstream>

#include "AssertionHandler.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "PlatformPath.hpp"
#include "Subprocess.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsHandles.hpp"

namespace zelvor {
namespace common {

namespace {

// One pass of a timed wait: a short wait on the child, then a pause.
const DWORD kWaitSliceMs = 10;
const DWORD kPauseMs = 100;
// A capture file name someone else holds already is left alone and another
// is tried, this many times.
const int kCaptureNameTries = 16;

std::string handleText(void* handle) {
    std::ostringstream out;
    out << handle;
    return out.str();
}

TempFile::Ptr captureFile(const std::string& directory, const std::string& suffix) {
    return TempFile::Ptr(new TempFile(directory.empty() ? TempFile::defaultDirectory() : directory,
                                      Subprocess::TEMP_PREFIX, suffix + Subprocess::TEMP_SUFFIX));
}

// A new capture file (never an existing one), open for writing by the child
// as one of its standard handles: inheritable, and shared so that the wait
// can measure it while the child writes.
HANDLE createCaptureFile(TempFile::Ptr& file, const std::string& suffix) {
    SECURITY_ATTRIBUTES inheritable = {};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    for (int tries = 1;; ++tries) {
        file = captureFile(std::string(), suffix);
        const HANDLE handle = CreateFileW(platform::wide_path(file->path()).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &inheritable, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return handle;
        }
        const DWORD error = GetLastError();
        const std::string path = file->path();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            file->release();  // someone else's
            if (tries < kCaptureNameTries) {
                continue;
            }
        }
        file.reset();
        throw WindowsErrorException("Failed to create capture file: " + path, error);
    }
}

// One argument as a program's start-up code splits a command line: as it is
// when it has no blank and no quote; else in quotes, each quote escaped with
// a backslash and the backslashes that end up before a quote doubled.
std::string quotedArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// The command line that hands the program exactly these arguments. The
// program's own name is read by other rules (backslashes stay as they are,
// quotes only group), so a quote in it has no spelling: such a vector, like
// an empty one or a NUL in any word, cannot be run.
bool commandLineOf(const std::vector<std::string>& arguments, std::string& line) {
    if (arguments.empty() || arguments[0].empty() || arguments[0].find('"') != std::string::npos) {
        return false;
    }
    line = arguments[0].find_first_of(" \t") == std::string::npos ? arguments[0]
                                                                  : "\"" + arguments[0] + "\"";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].find('\0') != std::string::npos) {
            return false;
        }
        if (i > 0) {
            line += " " + quotedArgument(arguments[i]);
        }
    }
    return true;
}

// Creates the child (not suspended) and gives its process handle; throws
// when the system refuses. `shown` is what the logs call the command.
HANDLE createProcess(const std::string& shown, std::string commandLine, STARTUPINFOA& startup,
                     bool managed) {
    boost::system::error_code ec;
    LOG_TRACE("CWD at execution time: " << boost::filesystem::current_path(ec).string());
    LOG_DEBUG("Executing: " << shown);
    if (commandLine != shown) {
        LOG_TRACE("Subprocess command: " << commandLine);
    }
    // An unmanaged child leaves the caller's job and its console group: it
    // is never ended by this class.
    const DWORD flags = managed ? 0 : (CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP);
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &created)) {
        const DWORD error = GetLastError();
        LOG_ERROR("Failed to create process: " << error);
        throw Exception("Failed to create process: " + std::to_string(error));
    }
    CloseHandle(created.hThread);
    LOG_TRACE("Child process created with handle: " << handleText(created.hProcess));
    return created.hProcess;
}

// A job of its own for a managed child, so that a kill ends everything it
// started; null (with a warning) when none can be set up, and the kill is
// then of the child alone.
HANDLE jobFor(HANDLE process, bool managed, bool endWithStarter) {
    if (!managed) {
        LOG_TRACE("No job object assigned. This is an unmanaged (probably background) process");
        return nullptr;
    }
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) {
        LOG_WARN(
            "We failed to create a job object for the child process. Kill on timeout will be "
            "best-effort error="
            << GetLastError());
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (!QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                   nullptr)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        LOG_WARN("Failed to query job object flags error=" << error);
        return nullptr;
    }
    // Children of the job may still leave it, as unmanaged children do.
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    // The job's last handle is the starter's: it closes when the starter ends.
    if (endWithStarter) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    }
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        LOG_WARN("Failed to set job object flags error=" << error);
        return nullptr;
    }
    if (!AssignProcessToJobObject(job, process)) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        LOG_WARN(
            "We failed to assign the job object for the child process. Kill on timeout will "
            "be best-effort error="
            << error);
        return nullptr;
    }
    BOOST_ASSERT_MSG(job != nullptr, "0 < _job");
    LOG_TRACE("We have a job associated with the child process");
    return job;
}

// The exit code of a child that has ended. A query that fails is an error:
// its zero must never pass for the child's success.
int exitCodeOf(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        throw WindowsLastErrorException("Failed to query child");
    }
    return static_cast<int>(code);
}

}  // namespace

// _newProcessGroup holds whether the child is managed: in a job of its own,
// which ends with the starter when the options ask for that.
Subprocess::Subprocess(const std::string& command, bool captureStdout, bool captureStderr,
                       const Options& options)
    : _pid(-1),
      _exitCode(-1),
      _newProcessGroup(options.newProcessGroup),
      _reaped(false),
      _processHandle(INVALID_HANDLE_VALUE),
      _job(nullptr) {
    // The interpreter strips the outer quotes and applies the redirections.
    // Standard output is named as handle 1: a command ending in a digit
    // would otherwise have that digit read as the handle to redirect.
    std::string inner = "\"" + command;
    if (captureStdout) {
        _stdOutFile = captureFile(options.captureDirectory, ".stdout");
        inner += " 1>\"" + _stdOutFile->path() + "\"";
    }
    if (captureStderr) {
        _stdErrFile = captureFile(options.captureDirectory, ".stderr");
        inner += " 2> \"" + _stdErrFile->path() + "\"";
    }
    inner += "\" ";

    const bool managed = options.newProcessGroup;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    _processHandle = createProcess(inner, "cmd /c " + inner, startup, managed);
    _pid = static_cast<int>(GetProcessId(_processHandle));
    _job = jobFor(_processHandle, managed, options.endWithStarter);
}

// The program itself, without the interpreter: its arguments reach it as
// given, and the capture files are its standard handles.
Subprocess::Subprocess(const std::vector<std::string>& arguments, bool captureStdout,
                       bool captureStderr, bool managed)
    : _pid(-1),
      _exitCode(-1),
      _newProcessGroup(managed),
      _reaped(false),
      _processHandle(INVALID_HANDLE_VALUE),
      _job(nullptr) {
    std::string commandLine;
    if (!commandLineOf(arguments, commandLine)) {
        std::string command;
        for (const std::string& argument : arguments) {
            command += (command.empty() ? "" : " ") + argument;
        }
        throw Exception("Failed to execute: " + command);
    }
    const WindowsFileHandle stdOut(captureStdout ? createCaptureFile(_stdOutFile, ".stdout")
                                                 : INVALID_HANDLE_VALUE);
    const WindowsFileHandle stdErr(captureStderr ? createCaptureFile(_stdErrFile, ".stderr")
                                                 : INVALID_HANDLE_VALUE);

    // Streams that are not captured are the caller's own.
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = captureStdout ? stdOut.get() : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = captureStderr ? stdErr.get() : GetStdHandle(STD_ERROR_HANDLE);
    _processHandle = createProcess(commandLine, commandLine, startup, managed);
    _pid = static_cast<int>(GetProcessId(_processHandle));
    _job = jobFor(_processHandle, managed, false);
}

Subprocess::~Subprocess() {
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
    if (_processHandle == INVALID_HANDLE_VALUE) {
        return true;
    }
    if (timeoutSeconds == 0) {
        if (WaitForSingleObject(_processHandle, INFINITE) != WAIT_OBJECT_0) {
            throw WindowsLastErrorException("Failed to query child");
        }
        collected(exitCodeOf(_processHandle));
        return true;
    }

    const std::time_t deadline = std::time(nullptr) + timeoutSeconds;
    bool timedOut = true;
    bool runaway = false;
    while (std::time(nullptr) < deadline) {
        if (maxStdoutMb != 0 && _stdOutFile) {
            const unsigned long size = getFileSizeMb(stdOutFile());
            LOG_TRACE("stdout is currently " << size << " mb");
            if (size > maxStdoutMb) {
                LOG_WARN("runaway stdout detected. process will be killed");
                runaway = true;
                timedOut = false;
                break;
            }
        }
        // A wait that fails says so at once, as the untimed one does: it
        // is neither the child's end nor a reason to wait out the deadline.
        const DWORD result = WaitForSingleObject(_processHandle, kWaitSliceMs);
        if (result == WAIT_OBJECT_0) {
            LOG_TRACE("WaitResult: 0x" << std::hex << result);
            collected(exitCodeOf(_processHandle));
            return true;
        }
        if (result == WAIT_FAILED) {
            throw WindowsLastErrorException("Failed to query child");
        }
        Sleep(kPauseMs);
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

// Ends the child (with everything it started when it has a job) and lets go
// of its handles; the exit code stays -1.
void Subprocess::endChild() {
    LOG_INFO("Issuing kill to " << handleText(_processHandle));
    if (_job != nullptr) {
        TerminateJobObject(_job, 1);
        CloseHandle(_job);
        _job = nullptr;
    } else {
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
