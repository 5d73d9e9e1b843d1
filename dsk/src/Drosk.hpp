#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <csignal>
#include <string>

#include "Clock.hpp"
#include "Containers.hpp"
#include "Subprocess.hpp"

namespace zelvor {
namespace dsk {

// Set to 1 by signal_killed; read anew by every poll of go.
extern volatile std::sig_atomic_t killed;

// The handler of SIGTERM and SIGINT: only sets the kill flag.
void signal_killed(int signal);
// Installs signal_killed for SIGTERM, then SIGINT, without restarting
// interrupted calls.
void install_kill_handlers();

// Starts the wrapped command in a group of its own (each element one
// argument, passed on exactly), capturing the streams asked for.
common::Subprocess::Ptr start_command(const common::Vector<std::string>& command,
                                      bool captureStdout, bool captureStderr);

// Removes capture files left in the temporary directory by earlier runs,
// sparing those that a running wrapper still uses. Never fails.
void cleanupOldTempFiles();

// Runs the command (each element one argument, passed on exactly) with the
// time limit and returns the exit status: the child's exit code (128 + the
// signal number for a child ended by a signal), or 3 when the time limit
// passed or a kill signal arrived. Captured output is copied to the targets
// once the child has ended; a target that did not receive its output raises
// zelvor::common::Exception naming it, after every copy was tried.
int go(const common::Vector<std::string>::Ptr& command, unsigned int timeLimit,
       const boost::optional<boost::filesystem::path>& stdoutTarget,
       const boost::optional<boost::filesystem::path>& stderrTarget,
       common::Clock::Ptr clock = common::Clock::system());

// Copies a capture file of the child to its target (see deliver_capture).
// Holding the child keeps the capture file in existence until then.
class CopyToRedirect {
public:
    CopyToRedirect(const common::Subprocess::Ptr& child, const boost::filesystem::path& source,
                   const boost::filesystem::path& target);
    // Copies unless copy() has run (best effort: a failure is only logged).
    virtual ~CopyToRedirect();

    CopyToRedirect(const CopyToRedirect&) = delete;
    CopyToRedirect& operator=(const CopyToRedirect&) = delete;

    // Copies once; later calls do nothing. Returns the failure's text, empty
    // when the target has the whole output or the child never wrote any.
    std::string copy();

private:
    common::Subprocess::Ptr _child;
    boost::filesystem::path _source;
    boost::filesystem::path _target;
    bool _copied;
};

}  // namespace dsk
}  // namespace zelvor
