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

// Removes capture files left in the temporary directory by earlier runs,
// sparing those that a running wrapper still uses. Never fails.
void cleanupOldTempFiles();

// Runs the command (each element one argument, passed on exactly) with the
// time limit and returns the exit status: the child's exit code (128 + the
// signal number for a child ended by a signal), or 3 when the time limit
// passed or a kill signal arrived. Captured output is copied to the targets
// once the child has ended.
int go(const common::Vector<std::string>::Ptr& command, unsigned int timeLimit,
       const boost::optional<boost::filesystem::path>& stdoutTarget,
       const boost::optional<boost::filesystem::path>& stderrTarget,
       common::Clock::Ptr clock = common::Clock::system());

// Copies a capture file of the child to its target when the object goes
// (best effort: a failure is logged). Holding the child keeps the capture
// file in existence until then. A target that exists is replaced, unless it
// is a device or a directory, which is written into instead.
class CopyToRedirect {
public:
    CopyToRedirect(const common::Subprocess::Ptr& child, const boost::filesystem::path& source,
                   const boost::filesystem::path& target);
    virtual ~CopyToRedirect();

    CopyToRedirect(const CopyToRedirect&) = delete;
    CopyToRedirect& operator=(const CopyToRedirect&) = delete;

private:
    void writeInto(const boost::filesystem::path& target) const;

    common::Subprocess::Ptr _child;
    boost::filesystem::path _source;
    boost::filesystem::path _target;
};

}  // namespace dsk
}  // namespace zelvor
