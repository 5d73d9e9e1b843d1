/*
 * Turns a foreground question into a queued job and ends by throwing the outcome: a stored answer,
 * submitted, waiting or an error. The question's texts are checked and filled into the script
 * template, then the queue is searched for a result, given the job, and a runner is started. What
 * remains of the foreground budget is spent waiting for that runner before the queue is searched
 * again.
 */
#include "background/BackgroundSubmission.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <sstream>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"
#include "background/BootstrapperScript.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The agent waits for an answer this long after the evaluation began.
const std::int64_t kForegroundBudgetSeconds = 3;

}  // namespace

void submit_background_job(DocumentTypeHandler& handler, const EvaluationContext::Ptr& context,
                           unsigned int timeoutSecs, unsigned int expireSecs,
                           const BackgroundJobForm& form) {
    boost::system::error_code ec;
    if (!boost::filesystem::exists(form.bootstrapTemplate, ec)) {
        throw common::Exception("Unexpected error finding bootstrap script");
    }
    if (!form.fitsTheScript(context->originalInputStr()) ||
        !form.fitsTheScript(context->originalFeaturesStr())) {
        throw common::Exception(
            "Question holds characters that cannot be passed to a background job");
    }
    const BootstrapperScript::Replacements::Ptr replacements =
        boost::make_shared<BootstrapperScript::Replacements>();
    (*replacements)["||input||"] = context->originalInputStr();
    (*replacements)["||features||"] = context->originalFeaturesStr();
    std::ostringstream script;
    BootstrapperScript(form.bootstrapTemplate).replace(replacements, script);

    const std::string workHash = context->workHash();
    const pln::PellrinJob::Ptr job = boost::make_shared<pln::PellrinJob>(
        timeoutSecs, expireSecs, script.str(), form.scriptType, form.arguments);
    job->workDigest = context->workDigest();
    // Relative to the working directory, the installation directory.
    const pln::Pellrin::Ptr queue =
        boost::make_shared<pln::Pellrin>(common::InstallationPaths().tools().string(),
                                         /*createDirectories=*/false, context->clock());
    // Leaves by an exception when the queue holds a usable result, so an answered question adds no
    // job and starts no runner.
    handler.maybeReturnExistingResult(queue, workHash, expireSecs, job->workDigest);

    const bool alreadyPending = !queue->addPendingJob(workHash, job);

    // Never killed from here: it goes on after this run has answered.
    common::Subprocess runner(form.runnerCommand, /*captureStdout=*/false,
                              /*captureStderr=*/false, /*newProcessGroup=*/false);
    std::int64_t timeSoFar = static_cast<std::int64_t>(context->clock()->now()) -
                             static_cast<std::int64_t>(context->startTime());
    if (timeSoFar < 0) {
        // The wall clock was set back since the run began; count from now.
        timeSoFar = 0;
    }
    // With 1 second used, 2 are left to wait. With 3 or more used there is no wait, and the test
    // for at least 1 also keeps a negative rest out of the unsigned cast.
    const std::int64_t remaining = kForegroundBudgetSeconds - timeSoFar;
    bool ended = false;
    if (remaining >= 1) {
        ended = runner.wait(static_cast<unsigned int>(remaining), /*killOnTimeout=*/false,
                            /*throwOnTimeout=*/false, common::Subprocess::kMaxStdoutMb);
    }
    if (ended) {
        // The job was queued before the runner was started, so it stays pending after this error.
        if (runner.exitCode() != 0) {
            throw common::Exception("Launching PLN failed abnormally");
        }
        LOG_INFO("PLN seemed to have ended already. Checking if we have a result to use now");
        // An exit status of 0 does not prove that this job ran: when another runner holds the
        // queue, no result is found and control goes on to the throws below.
        handler.maybeReturnExistingResult(queue, workHash, expireSecs, job->workDigest);
    }
    LOG_DEBUG("PLN is still running");
    if (alreadyPending) {
        throw BackgroundTaskWaiting();
    }
    throw BackgroundTaskSubmitted();
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
