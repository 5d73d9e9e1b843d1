// Background submission on POSIX systems: a bash job and the runner beside Sarvik.
#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <sstream>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"
#include "background/BootstrapperScript.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The agent waits for an answer this long after the evaluation began.
const long kForegroundBudgetSeconds = 3;

}  // namespace

void DocumentTypeHandler::submitSelfBackground(const EvaluationContext::Ptr& context,
                                               unsigned int timeoutSecs, unsigned int expireSecs,
                                               const std::string& documentType) {
    LOG_DEBUG("Maybe Submitting this job for background work doctype=" << documentType);
    // Relative to the working directory, the installation directory.
    const common::InstallationPaths installation;
    const std::string bootstrapTemplate = installation.bootstrapTemplate().string();
    boost::system::error_code ec;
    if (!boost::filesystem::exists(bootstrapTemplate, ec)) {
        throw common::Exception("Unexpected error finding bootstrap script");
    }
    // The texts go into a shell script as they are.
    if (!BootstrapperScript::isPlainText(context->originalInputStr()) ||
        !BootstrapperScript::isPlainText(context->originalFeaturesStr())) {
        throw common::Exception(
            "Question holds characters that cannot be passed to a background job");
    }
    const BootstrapperScript::Replacements::Ptr replacements =
        boost::make_shared<BootstrapperScript::Replacements>();
    (*replacements)["||input||"] = context->originalInputStr();
    (*replacements)["||features||"] = context->originalFeaturesStr();
    std::ostringstream script;
    BootstrapperScript(bootstrapTemplate).replace(replacements, script);

    const std::string workHash = context->workHash();
    const pln::PellrinJob::Ptr job =
        boost::make_shared<pln::PellrinJob>(timeoutSecs, expireSecs, script.str(),
                                            pln::PellrinJob::SCRIPT_TYPE_BASH, " " + documentType);
    job->workDigest = context->workDigest();
    const pln::Pellrin::Ptr queue =
        boost::make_shared<pln::Pellrin>(installation.tools().string(),
                                         /*createDirectories=*/false, context->clock());
    maybeReturnExistingResult(queue, workHash, expireSecs, job->workDigest);

    const bool alreadyPending = !queue->addPendingJob(workHash, job);

    // Never killed from here: it goes on after this run has answered. It must
    // not hold on to the agent's pipes either: the agent reads until
    // end-of-file, and the runner may work on long after this run. exec leaves
    // no shell waiting in between, and the job children inherit the runner's
    // descriptors.
    const std::string runnerCommand =
        "exec " + installation.jobRunner().string() + " </dev/null >/dev/null 2>&1";
    common::Subprocess runner(runnerCommand, /*captureStdout=*/false, /*captureStderr=*/false,
                              /*newProcessGroup=*/false);
    long timeSoFar = static_cast<long>(context->clock()->now() - context->startTime());
    if (timeSoFar < 0) {
        // The wall clock was set back since the run began; count from now.
        timeSoFar = 0;
    }
    const long remaining = kForegroundBudgetSeconds - timeSoFar;
    bool ended = false;
    if (remaining >= 1) {
        ended = runner.wait(static_cast<unsigned int>(remaining), /*killOnTimeout=*/false,
                            /*throwOnTimeout=*/false, common::Subprocess::kMaxStdoutMb);
    }
    if (ended) {
        if (runner.exitCode() != 0) {
            throw common::Exception("Launching PLN failed abnormally");
        }
        LOG_INFO("PLN seemed to have ended already. Checking if we have a result to use now");
        maybeReturnExistingResult(queue, workHash, expireSecs, job->workDigest);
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
