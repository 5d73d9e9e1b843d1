/*
 * Runs command line tools through the job queue while the caller waits, and reuses an earlier
 * result where one is fit. run_lsof joins the two steps: it asks reusable_tool_result first and
 * goes on to run_tool_now when that returns null. Both steps use the job name "lsof".
 */
#include "background/ToolRunners.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace tools {

// Null tells the caller to run the tool. A stored result with a nonzero exit code counts as none,
// so a failed run is not reused.
pln::PellrinJobResult::Ptr reusable_tool_result(const pln::Pellrin::Ptr& queue,
                                                const std::string& jobName,
                                                unsigned int maxAgeSeconds,
                                                const std::string& reuseMessage) {
    const pln::PellrinJobResult::Ptr stored = queue->getResult(jobName, maxAgeSeconds);
    if (!stored || stored->exitCode != 0) {
        return pln::PellrinJobResult::Ptr();
    }
    LOG_INFO(reuseMessage);
    return stored;
}

// A timeout of 0 selects the default, while the expiry is passed on as given. A nonzero exit code
// is returned and not thrown, so the caller has to check it.
pln::PellrinJobResult::Ptr run_tool_now(const pln::Pellrin::Ptr& queue, const std::string& jobName,
                                        const std::string& commandLine, unsigned int timeoutSeconds,
                                        unsigned int expireSeconds,
                                        const common::Subprocess::OutputSink& sink) {
    const pln::PellrinJob::Ptr job = boost::make_shared<pln::PellrinJob>(
        timeoutSeconds == 0 ? kDefaultToolTimeoutSeconds : timeoutSeconds, expireSeconds,
        commandLine, pln::PellrinJob::SCRIPT_TYPE_RAWCOMMAND, "");
    const pln::PellrinJobResult::Ptr result = queue->runJobInline(jobName, job, sink);
    BOOST_ASSERT(result);
    return result;
}

// The sink is handed on just for a new run; with a stored result it is not called, and the caller
// has the returned result alone.
pln::PellrinJobResult::Ptr run_lsof(const pln::Pellrin::Ptr& queue, const std::string& commandLine,
                                    unsigned int timeoutSeconds, unsigned int expireSeconds,
                                    unsigned int maxAgeSeconds,
                                    const common::Subprocess::OutputSink& sink) {
    BOOST_ASSERT_MSG(!commandLine.empty(), "!lsofCmd.empty()");
    if (const pln::PellrinJobResult::Ptr stored = reusable_tool_result(
            queue, "lsof", maxAgeSeconds, "We have previous lsof results we can use")) {
        return stored;
    }
    pln::PellrinJobResult::Ptr result;
    try {
        result = run_tool_now(queue, "lsof", commandLine, timeoutSeconds, expireSeconds, sink);
    } catch (const std::exception& e) {
        // The cause goes to the log because the exception thrown next carries a fixed text without
        // it.
        LOG_WARN("lsof could not be run: " << e.what());
        throw common::Exception("lsof failed or is not available");
    }
    // A tool that ran but exited with an error gives the caller the same message as one that could
    // not be run.
    if (result->exitCode != 0) {
        throw common::Exception("lsof failed or is not available");
    }
    return result;
}

}  // namespace tools
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
