// Processes and job objects of the simulated host. Every process is real:
// an intermediate interpreter process (leader of its own process group) that
// takes the standard handles it was given, applies the redirections and runs
// the mapped Linux program as its child, then reports the full 32-bit exit
// code through a pipe. A job kill ends its members with every process below
// them (ProcessTree), however they were started, except children created
// with breakaway; a process kill ends the one process, as on the platform.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Interpreter.hpp"
#include "ProcessTree.hpp"
#include "SimInternal.hpp"

extern char** environ;

using namespace zelvor::platform::sim;

namespace {

// Only Run starts a program. The other actions are answered by the intermediate process itself,
// which writes the prepared output, if there is one, and reports a code.
enum class Action { Run, Exit, Echo, Unknown, Fail };

// Everything the intermediate process needs, prepared before the fork.
struct Plan {
    Action action = Action::Run;
    DWORD code = 0;
    std::string output;  // Echo: standard output; Unknown, Fail: standard error
    std::vector<std::string> argv;
    // One redirection. With duplicateOf at 0 or more, the stream becomes a copy of that stream and
    // path stays empty; below 0, path is opened with flags.
    struct Open {
        int stream;
        std::string path;
        int flags;
        int duplicateOf;
    };
    std::vector<Open> opens;
    // Where each standard stream of the new process comes from: the caller's
    // own (kCallers), a descriptor of the caller, or nowhere (kNowhere: a
    // handle the child could not use).
    static const int kCallers = -1;
    static const int kNowhere = -2;
    // A stream left at kCallers is not touched after the fork, so the child simply keeps what it
    // inherited.
    int standard[3] = {kCallers, kCallers, kCallers};
    bool breakaway = false;
};

// Compares the folded text before the first '=' of each environment entry with the folded name and
// takes the first match. When nothing matches, value keeps what it held.
bool lookupVariable(const std::string& name, std::string& value) {
    const std::string folded = foldNarrow(name);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr &&
            foldNarrow(std::string(*entry, static_cast<size_t>(equals - *entry))) == folded) {
            value = equals + 1;
            return true;
        }
    }
    return false;
}

// Settles everything that needs memory or the host's tables before the fork, since the child may
// only make system calls. The order of the cases matters: a parse error wins over everything, an
// empty command ends with 0, and exit and echo count as built in only when the line went through
// the interpreter. What remains is looked up as a program.
Plan makePlan(const InterpretedCommand& command) {
    Plan plan;
    for (const Redirection& r : command.redirections) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (r.append ? O_APPEND : O_TRUNC);
        plan.opens.push_back(Plan::Open{r.stream,
                                        r.duplicateOf < 0 ? host().files.hostPath(r.target) : "",
                                        flags, r.duplicateOf});
    }
    const std::string word = foldNarrow(command.program);
    if (!command.error.empty()) {
        plan.action = Action::Fail;
        plan.code = 255;
        plan.output = "simulated interpreter: " + command.error + "\r\n";
    } else if (word.empty()) {
        plan.action = Action::Exit;
    } else if (command.viaInterpreter && word == "exit") {
        plan.action = Action::Exit;
        // "exit /b 3" leaves {"3"} and gives 3. "exit -1" is parsed as a signed number and wraps
        // to 4294967295 in the DWORD. A word that is no number gives 0.
        std::vector<std::string> words = command.arguments;
        if (!words.empty() && foldNarrow(words[0]) == "/b") {
            words.erase(words.begin());
        }
        plan.code =
            words.empty() ? 0 : static_cast<DWORD>(std::strtoll(words[0].c_str(), nullptr, 10));
    } else if (command.viaInterpreter && word == "echo") {
        plan.action = Action::Echo;
        plan.output =
            (command.argumentText.empty() ? "ECHO is on." : command.argumentText) + "\r\n";
    } else {
        const std::string program = host().processes.linuxProgram(command.program);
        if (program.empty()) {
            // Reached for commands run through the interpreter: CreateProcessA refuses an unmapped
            // program started directly before it makes a plan. Here the process does start, prints
            // the message and ends with 9009.
            plan.action = Action::Unknown;
            plan.code = 9009;
            plan.output = "'" + command.program +
                          "' is not recognized as an internal or external command,\r\n"
                          "operable program or batch file.\r\n";
        } else {
            plan.argv.push_back(program);
            plan.argv.insert(plan.argv.end(), command.arguments.begin(), command.arguments.end());
        }
    }
    return plan;
}

// Goes on after short writes and interrupted calls. On another error the rest of the text is
// dropped silently, and the caller still reports its code.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        if (n > 0)
            done += static_cast<size_t>(n);
    }
}

// The exit status of a Linux process keeps only 8 bits, so the whole code goes through the pipe
// first: 9009 (0x2331) would arrive as 49 (0x31) by exit status alone. The write comes before
// _exit because process_ended reads the pipe once the process has been reaped.
[[noreturn]] void report(int statusFd, DWORD code) {
    ssize_t n;
    do {
        n = ::write(statusFd, &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    ::_exit(static_cast<int>(code & 0xFF));
}

// The intermediate process, after the fork: only system calls from here on.
[[noreturn]] void interpreterProcess(const Plan& plan, char* const* argv, int statusFd) {
    if (plan.breakaway) {
        ::prctl(PR_SET_NAME, kBreakawayName, 0, 0, 0);
    }
    // Both this and the new group must be in place before the program is forked. Orphans the
    // program leaves then come under this process while it lives, where a walk from it finds them,
    // and end_tree sees a group leader and may kill the whole group.
    adopt_orphans();
    ::setpgid(0, 0);
    // The standard handles given: copied out of the way first, since one
    // stream may be given another's.
    int given[3];
    // If output is to go to the caller's stream 2 and errors to stream 1, copying 2 onto 1
    // directly would destroy the source of the second copy. Duplicates numbered 3 or higher keep
    // both sources intact. A descriptor that cannot be duplicated is treated as kNowhere.
    for (int stream = 0; stream < 3; ++stream) {
        given[stream] = plan.standard[stream];
        if (given[stream] >= 0) {
            const int moved = ::fcntl(given[stream], F_DUPFD, 3);
            given[stream] = moved >= 0 ? moved : Plan::kNowhere;
        }
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (given[stream] == Plan::kCallers) {
            continue;
        }
        // What the child cannot use loses what is written to it.
        const int fd = given[stream] >= 0 ? given[stream] : ::open("/dev/null", O_RDWR);
        // When the stream was closed, open can return that very number. It is then already in
        // place, and closing it would undo the work.
        if (fd != stream) {
            ::dup2(fd, stream);
            ::close(fd);
        }
    }
    // Only the standard streams and the status pipe go on.
    ::syscall(SYS_close_range, 3u, static_cast<unsigned>(statusFd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(statusFd + 1), ~0u, 0u);
    // Runs after the surplus descriptors are closed and in the order of the command line, which
    // decides the result. Sending 1 to a file and then making 2 a copy of 1 puts both in the file;
    // the other way round, 2 keeps the earlier target of 1.
    for (const Plan::Open& open : plan.opens) {
        const bool programSees = open.stream <= 2;
        if (open.duplicateOf >= 0) {
            // A copy that involves a stream above 2 is skipped, as the program is given the three
            // standard streams only.
            if (programSees && open.duplicateOf <= 2) {
                ::dup2(open.duplicateOf, open.stream);
            }
            continue;
        }
        const int fd = ::open(open.path.c_str(), open.flags, 0600);
        if (fd < 0) {
            // The message goes to stream 2 as redirected so far. The command does not run, but
            // files opened by earlier redirections have already been created or truncated.
            writeAll(2, "The system cannot find the path specified.\r\n");
            report(statusFd, 1);
        }
        // Another handle's file is made, and nothing reaches it.
        if (programSees) {
            ::dup2(fd, open.stream);
        }
        ::close(fd);
    }
    // By now the redirections are in effect, so built-in output lands in the redirected files.
    // report does not return, so no case runs into the next.
    switch (plan.action) {
        case Action::Exit:
            report(statusFd, plan.code);
        case Action::Echo:
            writeAll(1, plan.output);
            report(statusFd, 0);
        case Action::Unknown:
        case Action::Fail:
            writeAll(2, plan.output);
            report(statusFd, plan.code);
        case Action::Run:
            break;
    }
    // The program runs in a second process because this one has to outlive it to report the code,
    // and has to keep its name and its place as parent in the tree.
    const pid_t child = ::fork();
    if (child < 0) {
        report(statusFd, 1);
    }
    if (child == 0) {
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    int status = 0;
    // Waits for the program alone. Orphans adopted meanwhile do not delay the report.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal end passes on the program's own status, such as 3. An end by signal becomes 128
    // plus its number, so SIGKILL (9) gives 137.
    report(statusFd, WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                       : 128u + static_cast<DWORD>(WTERMSIG(status)));
}

// Null when the handle names no process object, and also when the object has no record. Callers
// treat both as an invalid handle.
std::shared_ptr<ProcessRecord> processOf(HANDLE handle) {
    const auto object =
        host().resources.object<ProcessObject>(value_of(handle), HandleKind::Process);
    return object ? object->record : nullptr;
}

// Logs the call and finds the object its handle names: null, with the last
// error set, when a planted rule stops the call or the handle names no such
// object.
std::shared_ptr<ProcessRecord> enterForProcess(const std::string& name, HANDLE handle,
                                               std::vector<std::string> args, Entered& call) {
    args.insert(args.begin(), Host::hex(handle));
    call = host().enter(name, args);
    if (call.stops()) {
        return call.fail(std::shared_ptr<ProcessRecord>());
    }
    const std::shared_ptr<ProcessRecord> record = processOf(handle);
    return record ? record : failWith(ERROR_INVALID_HANDLE, record);
}

// The same contract as enterForProcess, for job handles: the handle is logged first, and a null
// result means the last error is set and the caller returns its failure value at once.
std::shared_ptr<JobObject> enterForJob(const std::string& name, HANDLE handle,
                                       std::vector<std::string> args, Entered& call) {
    args.insert(args.begin(), Host::hex(handle));
    call = host().enter(name, args);
    if (call.stops()) {
        return call.fail(std::shared_ptr<JobObject>());
    }
    const auto job = host().resources.object<JobObject>(value_of(handle), HandleKind::Job);
    return job ? job : failWith(ERROR_INVALID_HANDLE, job);
}

// Where a standard handle given to a new process leads, for its plan.
int standardSource(HANDLE handle, BOOL inheritHandles) {
    // The caller's own standard streams are passed on whatever inheritHandles says; the
    // inheritance rules below apply to file handles.
    const int stream = standard_stream_of(handle);
    if (stream >= 0) {
        return stream;
    }
    const auto file = host().resources.object<FileObject>(value_of(handle), HandleKind::File);
    // The child gets the handle only when it may inherit it.
    return file && inheritHandles && file->inheritable ? file->fd : Plan::kNowhere;
}

// Each call makes a new object around the shared record, so all handles to one process see the
// same end and the same exit code, while each keeps its own access.
HANDLE openProcessHandle(const std::shared_ptr<ProcessRecord>& record, DWORD access) {
    auto object = std::make_shared<ProcessObject>();
    object->record = record;
    object->pid = static_cast<DWORD>(record->pid);
    object->access = access;
    return handle_of<HANDLE>(
        host().resources.open(HandleKind::Process, std::to_string(record->pid), object));
}

}  // namespace

namespace zelvor {
namespace platform {
namespace sim {

// Reaps the process at most once and remembers its exit code, so later calls answer from the
// record. With block false it only polls. The code is the one reported through the pipe if it
// arrived whole, else the one given to a terminate call, else what the wait status tells.
bool process_ended(ProcessRecord& record, bool block) {
    if (record.reaped) {
        return true;
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(record.pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    // 0 means the process still runs. A failed wait also counts as not ended and leaves the record
    // as it was.
    if (result != record.pid) {
        return false;
    }
    record.reaped = true;
    DWORD reported = 0;
    // A process killed before it could report leaves no bytes here: after TerminateProcess with 7,
    // the read comes up short and the code is 7. If the report was written before the kill
    // arrived, the reported code stands.
    if (::read(record.statusFd, &reported, sizeof reported) ==
        static_cast<ssize_t>(sizeof reported)) {
        record.exitCode = reported;
    } else if (record.terminatedWith) {
        record.exitCode = *record.terminatedWith;
    } else {
        record.exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 1u;
    }
    return true;
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    (void)lpProcessAttributes;
    (void)lpThreadAttributes;
    const std::string line = lpCommandLine ? lpCommandLine : "";
    const Entered call = host().enter("CreateProcessA", {lpApplicationName ? lpApplicationName : "",
                                                         line, std::to_string(dwCreationFlags)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    // A program's own environment block or directory is not simulated.
    if (lpApplicationName != nullptr || lpEnvironment != nullptr || lpCurrentDirectory != nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    // Checked before anything is parsed or forked, so a refused breakaway leaves no process and no
    // handles behind.
    if ((dwCreationFlags & CREATE_BREAKAWAY_FROM_JOB) &&
        host().processes.callerJobForbidsBreakaway()) {
        return failWith(ERROR_ACCESS_DENIED, FALSE);
    }
    const InterpretedCommand command = interpret_command_line(line, lookupVariable);
    // A direct start of an unmapped program fails the call itself. Through the interpreter the
    // call succeeds and the failure shows up as the exit code.
    if (!command.viaInterpreter && host().processes.linuxProgram(command.program).empty()) {
        return failWith(ERROR_FILE_NOT_FOUND, FALSE);
    }
    Plan plan = makePlan(command);
    plan.breakaway = (dwCreationFlags & CREATE_BREAKAWAY_FROM_JOB) != 0;
    if (lpStartupInfo != nullptr && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES)) {
        plan.standard[0] = standardSource(lpStartupInfo->hStdInput, bInheritHandles);
        plan.standard[1] = standardSource(lpStartupInfo->hStdOutput, bInheritHandles);
        plan.standard[2] = standardSource(lpStartupInfo->hStdError, bInheritHandles);
    }
    // These pointers lead into the strings of plan.argv, which must not change from here until the
    // fork. For actions other than Run the list holds just the closing null.
    std::vector<char*> argv;
    for (const std::string& word : plan.argv) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);

    int status[2];
    // Close-on-exec keeps both ends out of the programs that are started. The intermediate process
    // keeps its write end, since it does not call exec itself.
    if (::pipe2(status, O_CLOEXEC) != 0) {
        return failWith(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return failWith(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
    if (pid == 0) {
        ::close(status[0]);
        interpreterProcess(plan, argv.data(), status[1]);
    }
    ::close(status[1]);
    ::setpgid(pid, pid);  // from both sides, so the group exists at once
    ::fcntl(status[0], F_SETFL, O_NONBLOCK);

    // The record is the one place where the pid, the pipe's read end and the exit code meet.
    // Storing it by pid lets OpenProcess find the process later.
    auto record = std::make_shared<ProcessRecord>();
    record->pid = pid;
    record->statusFd = status[0];
    host().processes.state.records[pid] = record;
    host().processes.state.startedPids.push_back(pid);

    lpProcessInformation->hProcess = openProcessHandle(record, kProcessAllAccess);
    // The thread handle is an entry without an object behind it, and the thread id below repeats
    // the process id.
    lpProcessInformation->hThread =
        handle_of<HANDLE>(host().resources.open(HandleKind::Thread, std::to_string(pid)));
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return call.result(TRUE);
}

// Accepts process handles only; any other kind gives WAIT_FAILED. INFINITE blocks in waitpid,
// while a finite timeout polls about once a millisecond.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    Entered call;
    const std::shared_ptr<ProcessRecord> record =
        enterForProcess("WaitForSingleObject", hHandle, {std::to_string(dwMilliseconds)}, call);
    if (!record) {
        return WAIT_FAILED;
    }
    if (dwMilliseconds == INFINITE) {
        process_ended(*record, true);
        return call.result(WAIT_OBJECT_0);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    // The process is checked before the clock, so a timeout of 0 still looks once: WAIT_OBJECT_0
    // if it has ended, otherwise WAIT_TIMEOUT without sleeping.
    while (!process_ended(*record, false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return call.result(WAIT_TIMEOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return call.result(WAIT_OBJECT_0);
}

// Never waits, but its poll may be the one that reaps the process and fixes the code. A program
// that ends with 259, the value of STILL_ACTIVE, looks as if it were still running.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    Entered call;
    const std::shared_ptr<ProcessRecord> record =
        enterForProcess("GetExitCodeProcess", hProcess, {}, call);
    if (!record) {
        return FALSE;
    }
    *lpExitCode = process_ended(*record, false) ? record->exitCode : STILL_ACTIVE;
    return call.result(TRUE);
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    Entered call;
    const std::shared_ptr<ProcessRecord> record =
        enterForProcess("TerminateProcess", hProcess, {std::to_string(uExitCode)}, call);
    if (!record) {
        return FALSE;
    }
    // This check also guards the kill below: once a process is reaped its pid may belong to
    // another, while an unreaped child keeps its pid even after it has ended.
    if (process_ended(*record, false)) {
        return failWith(ERROR_ACCESS_DENIED, FALSE);
    }
    // Set before the signal, so whichever call reaps the process finds the code.
    record->terminatedWith = uExitCode;
    ::kill(record->pid, SIGKILL);  // the process alone; what it started lives on
    return call.result(TRUE);
}

DWORD WINAPI GetProcessId(HANDLE Process) {
    const Entered call = host().enter("GetProcessId", {Host::hex(Process)});
    if (call.stops()) {
        return call.fail(0u);
    }
    // The value of the current process is a pseudo handle, so it is answered before the lookup.
    if (Process == GetCurrentProcess()) {
        return call.result(GetCurrentProcessId());
    }
    // Reads the pid from the object rather than through its record, so a process handle without a
    // record still has an answer.
    const auto object =
        host().resources.object<ProcessObject>(value_of(Process), HandleKind::Process);
    return object ? call.result(object->pid) : failWith(ERROR_INVALID_HANDLE, 0u);
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    // Logged as a signed number, so STD_OUTPUT_HANDLE reads as -11 and not as 4294967285.
    const Entered call =
        host().enter("GetStdHandle", {std::to_string(static_cast<LONG>(nStdHandle))});
    if (call.stops()) {
        return call.fail(INVALID_HANDLE_VALUE);
    }
    const int stream = nStdHandle == STD_INPUT_HANDLE    ? 0
                       : nStdHandle == STD_OUTPUT_HANDLE ? 1
                       : nStdHandle == STD_ERROR_HANDLE  ? 2
                                                         : -1;
    return stream < 0 ? failWith(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE)
                      : call.result(standard_stream_handle(stream));
}

HANDLE WINAPI GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    (void)bInheritHandle;
    const Entered call =
        host().enter("OpenProcess", {std::to_string(dwDesiredAccess), std::to_string(dwProcessId)});
    if (call.stops()) {
        return call.fail(static_cast<HANDLE>(nullptr));
    }
    const auto it = host().processes.state.records.find(static_cast<int>(dwProcessId));
    // Polling first means that a started process which has ended is not opened from its record,
    // even if nobody has waited for it yet; the request then goes to the process table.
    if (it != host().processes.state.records.end() && !process_ended(*it->second, false)) {
        return openProcessHandle(it->second, dwDesiredAccess);
    }
    return open_table_process(dwDesiredAccess, dwProcessId);  // a handle is never planted
}

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName) {
    (void)lpJobAttributes;
    const std::string name = lpName ? lpName : "";
    const Entered call = host().enter("CreateJobObjectA", {name});
    if (call.stops()) {
        return call.fail(static_cast<HANDLE>(nullptr));
    }
    // Every call passes a fresh JobObject with no members, also when the name has been used
    // before.
    return handle_of<HANDLE>(host().resources.open(
        HandleKind::Job, name.empty() ? "(anonymous)" : name, std::make_shared<JobObject>()));
}

BOOL WINAPI QueryInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                      LPVOID lpJobObjectInformation,
                                      DWORD cbJobObjectInformationLength, LPDWORD lpReturnLength) {
    Entered call;
    const auto job = enterForJob("QueryInformationJobObject", hJob,
                                 {std::to_string(JobObjectInformationClass)}, call);
    if (!job) {
        return FALSE;
    }
    // Only the extended limits are kept, and the length must match exactly; a larger buffer is
    // refused too.
    if (JobObjectInformationClass != JobObjectExtendedLimitInformation ||
        cbJobObjectInformationLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
        return failWith(ERROR_BAD_LENGTH, FALSE);
    }
    std::memcpy(lpJobObjectInformation, &job->limits, sizeof job->limits);
    if (lpReturnLength != nullptr) {
        *lpReturnLength = sizeof job->limits;
    }
    return call.result(TRUE);
}

BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                    LPVOID lpJobObjectInformation,
                                    DWORD cbJobObjectInformationLength) {
    Entered call;
    const auto job = enterForJob("SetInformationJobObject", hJob,
                                 {std::to_string(JobObjectInformationClass)}, call);
    if (!job) {
        return FALSE;
    }
    if (JobObjectInformationClass != JobObjectExtendedLimitInformation ||
        cbJobObjectInformationLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
        return failWith(ERROR_BAD_LENGTH, FALSE);
    }
    // Replaces the whole block of limits. To change one flag and keep the rest, a caller has to
    // query first and send the changed block back.
    std::memcpy(&job->limits, lpJobObjectInformation, sizeof job->limits);
    return call.result(TRUE);
}

BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess) {
    const Entered call =
        host().enter("AssignProcessToJobObject", {Host::hex(hJob), Host::hex(hProcess)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    const auto job = host().resources.object<JobObject>(value_of(hJob), HandleKind::Job);
    const std::shared_ptr<ProcessRecord> record = processOf(hProcess);
    if (!job || !record) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    // The job shares ownership of the record, so a member stays reachable after its process
    // handles are closed.
    job->members.push_back(record);
    return call.result(TRUE);
}

BOOL WINAPI TerminateJobObject(HANDLE hJob, UINT uExitCode) {
    Entered call;
    const auto job = enterForJob("TerminateJobObject", hJob, {std::to_string(uExitCode)}, call);
    if (!job) {
        return FALSE;
    }
    // Members that have ended are skipped, since a reaped pid may by now name another process. For
    // the rest the code is stored before the kill, as they will not get to report one. The call
    // does not wait for them to end.
    for (const std::shared_ptr<ProcessRecord>& member : job->members) {
        if (!process_ended(*member, false)) {
            member->terminatedWith = uExitCode;
            end_tree(member->pid, /*throughBreakaways=*/false);
        }
    }
    return call.result(TRUE);
}
