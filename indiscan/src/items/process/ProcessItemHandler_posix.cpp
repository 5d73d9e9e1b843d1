#include <algorithm>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <exception>

#include <indiscan/EvaluationExceptions.hpp>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "background/ToolRunners.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const char* const kLsofFailed = "lsof failed or is not available";

}  // namespace

unsigned int ProcessItemHandler::lsofTimeLimit(const EvaluationContext& context) {
    if (context.endTime() == 0) {
        return kLsofTimeoutSecs;
    }
    const std::time_t left = context.endTime() - context.clock()->now();
    // The runner reads a limit of 0 as its default, so less than a second
    // left must not reach it.
    if (left < 1) {
        LOG_WARN("No time left to run lsof");
        throw FatalEvaluationException(kLsofFailed);
    }
    return static_cast<unsigned int>(std::min<std::time_t>(kLsofTimeoutSecs, left));
}

bool ProcessItemHandler::fetchHandleDataFor(const EvaluationContext::Ptr& context,
                                            const ProcessItem::List::Ptr& processes) {
    // Opening the queue may fail on its own ("Jobs directory does not exist
    // at: ..."); that error is reported as it is.
    const pln::Pellrin::Ptr queue =
        boost::make_shared<pln::Pellrin>(common::InstallationPaths().tools().string(),
                                         /*createDirectories=*/false, context->clock());
    return fetchHandleDataFor(queue, context, processes);
}

bool ProcessItemHandler::fetchHandleDataFor(const pln::Pellrin::Ptr& queue,
                                            const EvaluationContext::Ptr& context,
                                            const ProcessItem::List::Ptr& processes) {
    const unsigned int timeLimit = lsofTimeLimit(*context);
    pln::PellrinJobResult::Ptr lsof;
    try {
        lsof = tools::execute_lsof(queue, timeLimit, kLsofExpireSecs, kLsofMaxAgeSecs);
    } catch (const std::exception& error) {
        throw FatalEvaluationException(error.what());
    }
    BOOST_ASSERT_MSG(lsof, "lsofResult");
    parseLSOF(lsof->stdOut, *processes);
    return true;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
