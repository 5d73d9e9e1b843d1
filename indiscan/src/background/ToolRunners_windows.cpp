/*
 * Runs the three Windows listing tools through one shared routine driven by a table entry per
 * tool. A call first looks for a stored result it can reuse, and otherwise builds a command line,
 * runs it as the tool's job and returns what came out, whatever the exit code. Errors raised by
 * the run are logged in full and replaced by a short text naming the tool.
 */
#include "background/ToolRunners.hpp"

#include <boost/filesystem/operations.hpp>

#include "Exception.hpp"
#include "InstallationPaths.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace tools {

namespace {

// What differs between the tools. The job name is also the key of the stored result, so two
// entries sharing one would be given each other's output.
struct WindowsTool {
    const char* jobName;
    const char* toolFile;  // in the tools directory
    const char* flags;     // after the path
    const char* fileName;  // in error texts
    const char* reuseMessage;
};

const WindowsTool kKimbrel = {"kimbrel", "Kimbrel.exe", "", "Kimbrel.exe",
                              "We have previous Kimbrel results we can use"};
// The flags are appended straight to the path, so they must begin with a space. The name in error
// texts is spelled in lower case here, unlike the file that is run.
const WindowsTool kListDlls = {"listdlls", "ListDlls.exe", " /acceptEula", "listdlls.exe",
                               "We have previous listdlls results we can use"};
const WindowsTool kHandle = {"handle", "handle.exe", " -a /acceptEula", "handle.exe",
                             "We have previous handle results we can use"};

pln::PellrinJobResult::Ptr executeWindowsTool(
    const WindowsTool& tool, const pln::Pellrin::Ptr& queue, unsigned int timeoutSeconds,
    unsigned int expireSeconds, unsigned int maxAgeSeconds, const std::string& command) {
    // This stays outside the try block, so a look-up error reaches the caller unchanged and is not
    // reported as a tool that could not be run. The command plays no part in the look-up: a young
    // result is returned even if it came from another path.
    if (const pln::PellrinJobResult::Ptr stored =
            reusable_tool_result(queue, tool.jobName, maxAgeSeconds, tool.reuseMessage)) {
        return stored;
    }
    // The bare relative form: the sensor runs inside the installation directory.
    const std::string path =
        command.empty()
            ? (common::InstallationPaths(boost::filesystem::path()).tools() / tool.toolFile)
                  .string()
            : command;
    // A tool that starts and ends with a non-zero code does not come through the handler; its
    // result is returned as it is.
    try {
        return run_tool_now(queue, tool.jobName, path + tool.flags, timeoutSeconds, expireSeconds);
    } catch (const std::exception& e) {
        // The original reason is kept only in the log, since both exceptions below drop it.
        LOG_WARN(tool.fileName << " could not be run: " << e.what());
        boost::system::error_code ec;
        // The error_code overload does not throw, so a path that cannot be examined counts as not
        // found. The test is on the path without the flags, because the whole command line would
        // name no file.
        if (!boost::filesystem::is_regular_file(path, ec)) {
            throw common::Exception(std::string(tool.fileName) + " was not found");
        }
        throw common::Exception(std::string("Failed to execute ") + tool.fileName);
    }
}

}  // namespace

pln::PellrinJobResult::Ptr execute_kimbrel(const pln::Pellrin::Ptr& queue,
                                           unsigned int timeoutSeconds, unsigned int expireSeconds,
                                           unsigned int maxAgeSeconds, const std::string& command) {
    return executeWindowsTool(kKimbrel, queue, timeoutSeconds, expireSeconds, maxAgeSeconds,
                              command);
}

pln::PellrinJobResult::Ptr execute_sysinternals_listdlls(const pln::Pellrin::Ptr& queue,
                                                         unsigned int timeoutSeconds,
                                                         unsigned int expireSeconds,
                                                         unsigned int maxAgeSeconds,
                                                         const std::string& command) {
    return executeWindowsTool(kListDlls, queue, timeoutSeconds, expireSeconds, maxAgeSeconds,
                              command);
}

pln::PellrinJobResult::Ptr execute_sysinternals_handle(const pln::Pellrin::Ptr& queue,
                                                       unsigned int timeoutSeconds,
                                                       unsigned int expireSeconds,
                                                       unsigned int maxAgeSeconds,
                                                       const std::string& command) {
    return executeWindowsTool(kHandle, queue, timeoutSeconds, expireSeconds, maxAgeSeconds,
                              command);
}

}  // namespace tools
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
