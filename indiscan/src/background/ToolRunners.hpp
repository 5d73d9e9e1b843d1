#pragma once

#include <string>

#include "Pellrin.hpp"
#include "PellrinJobResult.hpp"
#include "Subprocess.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace tools {

// Outside listing tools, run as inline jobs of the job queue: the output is
// stored under a fixed job name and reused by later calls while it is no
// older than maxAgeSeconds, as long as that run succeeded. The tool may run
// for timeoutSeconds (0 gives the default limit: no tool runs unbounded); its
// stored result lives expireSeconds. Each returns a result, never an empty
// pointer; a failing look-up of the stored result is passed on as it is.

// Open files of every process: "lsof" (job "lsof"), one line per open file.
// Throws common::Exception "lsof failed or is not available" when the run
// fails or ends with another exit code than 0. With a sink, a run made now
// hands its output to it as lsof writes it (a stored result is not).
pln::PellrinJobResult::Ptr execute_lsof(
    const pln::Pellrin::Ptr& queue, unsigned int timeoutSeconds, unsigned int expireSeconds,
    unsigned int maxAgeSeconds,
    const common::Subprocess::OutputSink& sink = common::Subprocess::OutputSink());

// The Windows listing tools. Each runs the given command path (empty: its
// default path under the installation directory) and returns the new result
// whatever its exit code. When the run itself fails the error names the tool:
// "<tool> was not found" when the path is no file, else "Failed to execute <tool>".

// Loaded modules of every process: the path alone (job "kimbrel").
pln::PellrinJobResult::Ptr execute_kimbrel(const pln::Pellrin::Ptr& queue,
                                           unsigned int timeoutSeconds, unsigned int expireSeconds,
                                           unsigned int maxAgeSeconds, const std::string& command);
// Loaded DLLs: the path and " /acceptEula" (job "listdlls").
pln::PellrinJobResult::Ptr execute_sysinternals_listdlls(const pln::Pellrin::Ptr& queue,
                                                         unsigned int timeoutSeconds,
                                                         unsigned int expireSeconds,
                                                         unsigned int maxAgeSeconds,
                                                         const std::string& command);
// Open handles: the path and " -a /acceptEula" (job "handle").
pln::PellrinJobResult::Ptr execute_sysinternals_handle(const pln::Pellrin::Ptr& queue,
                                                       unsigned int timeoutSeconds,
                                                       unsigned int expireSeconds,
                                                       unsigned int maxAgeSeconds,
                                                       const std::string& command);

// Used when a runner is given no time limit.
const unsigned int kDefaultToolTimeoutSeconds = 60;

// What the runners share, for the platform bodies.
// The stored result of the job when it is no older than maxAgeSeconds and
// succeeded (logging reuseMessage), else an empty pointer.
pln::PellrinJobResult::Ptr reusable_tool_result(const pln::Pellrin::Ptr& queue,
                                                const std::string& jobName,
                                                unsigned int maxAgeSeconds,
                                                const std::string& reuseMessage);
// Runs the command line now as the job and stores its result.
pln::PellrinJobResult::Ptr run_tool_now(
    const pln::Pellrin::Ptr& queue, const std::string& jobName, const std::string& commandLine,
    unsigned int timeoutSeconds, unsigned int expireSeconds,
    const common::Subprocess::OutputSink& sink = common::Subprocess::OutputSink());
// execute_lsof with the platform's lsof command line.
pln::PellrinJobResult::Ptr run_lsof(const pln::Pellrin::Ptr& queue, const std::string& commandLine,
                                    unsigned int timeoutSeconds, unsigned int expireSeconds,
                                    unsigned int maxAgeSeconds,
                                    const common::Subprocess::OutputSink& sink);

}  // namespace tools
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
