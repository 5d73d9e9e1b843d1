#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "TempFile.hpp"

namespace zelvor {
namespace common {

// One child process running a shell command, with standard output and
// standard error optionally captured in temporary files and optionally in a
// process group of its own. Started by the constructor; waited for with a
// time limit, an optional kill and a limit on the captured standard output.
class Subprocess {
public:
    typedef boost::shared_ptr<Subprocess> Ptr;

    static const std::string TEMP_PREFIX;  // ".subprocess-"
    static const std::string TEMP_SUFFIX;  // ".tmp"
    // The cap on captured standard output that callers give wait(), in MiB:
    // a child that writes more is ended.
    static const unsigned int kMaxStdoutMb;  // 64

    Subprocess(const std::string& command, bool captureStdout, bool captureStderr,
               bool newProcessGroup);
    // One program run directly with these arguments, without a shell in
    // between (no shell start-up, nothing of the words interpreted): the
    // program is looked up on PATH as the shell would, unless its name holds
    // a slash. A program that cannot be run ends the child with 127, as the
    // shell's "command not found" does.
    Subprocess(const std::vector<std::string>& arguments, bool captureStdout, bool captureStderr,
               bool newProcessGroup);
    ~Subprocess();

    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // True when the child has ended (or there is none), false when it has not
    // ended within timeoutSeconds. 0 waits without limit. A child ended
    // because of the time limit (killOnTimeout) or because its captured
    // standard output grew beyond maxStdoutMb MiB is ended with its whole
    // group and reaped.
    bool wait(unsigned int timeoutSeconds, bool killOnTimeout, bool throwOnTimeout,
              unsigned int maxStdoutMb);

    // Takes captured standard output, a piece at a time, in order.
    typedef std::function<void(const char* bytes, std::size_t size)> OutputSink;
    // The same wait, and the captured standard output is read as the child
    // writes it and handed to the sink: all of it once the child has ended
    // (true), part of it when the wait ends otherwise. A large output is
    // read while the child works, not after.
    bool wait(unsigned int timeoutSeconds, bool killOnTimeout, bool throwOnTimeout,
              unsigned int maxStdoutMb, const OutputSink& sink);

    // -1 before the start, the child's id while it runs, 0 once a time-limited
    // wait has collected it or ended it.
    int pid() const { return _pid; }
    // -1 until collected; the child's exit status, or 128 + the signal number
    // for a child ended by a signal.
    int exitCode() const { return _exitCode; }

    std::string stdOutFile() const;
    std::string stdErrFile() const;
    // The captured bytes; "" when not captured or not readable.
    std::string stdOut() const;
    std::string stdErr() const;

private:
    // Starts the program with the arguments; the command text names the
    // child in logs and errors.
    void start(const std::string& command, const std::string& program,
               const std::vector<std::string>& arguments, bool captureStdout, bool captureStderr);
    void endChild();
    void collected(int status);

    int _pid;
    int _exitCode;
    bool _newProcessGroup;
    TempFile::Ptr _stdOutFile;
    TempFile::Ptr _stdErrFile;
    bool _reaped;
    // The Windows body's process handle and job object.
    void* _processHandle = nullptr;
    void* _job = nullptr;
};

// Size of a regular file in whole MiB; 0 when it cannot be examined or is not
// a regular file.
unsigned long getFileSizeMb(const std::string& path);

// Puts SIGCHLD back to its default disposition, so children can be waited
// for even when the program was started with it ignored. Every program's
// main calls it first.
void reset_child_signal_handling();

}  // namespace common
}  // namespace zelvor
