// Background submission on POSIX systems: a bash job and the runner beside Sarvik.
#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "background/BackgroundSubmission.hpp"
#include "background/BootstrapperScript.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void DocumentTypeHandler::submitSelfBackground(const EvaluationContext::Ptr& context,
                                               unsigned int timeoutSecs, unsigned int expireSecs,
                                               const std::string& documentType) {
    LOG_DEBUG("Maybe Submitting this job for background work doctype=" << documentType);
    const common::InstallationPaths installation;
    BackgroundJobForm form;
    form.bootstrapTemplate = installation.bootstrapTemplate().string();
    // The texts go into a shell script as they are.
    form.fitsTheScript = &BootstrapperScript::isPlainText;
    form.scriptType = pln::PellrinJob::SCRIPT_TYPE_BASH;
    form.arguments = " " + documentType;
    // The runner must not hold on to the agent's pipes: the agent reads
    // until end-of-file, and the runner may work on long after this run.
    // exec leaves no shell waiting in between, and the job children inherit
    // the runner's descriptors.
    form.runnerCommand =
        "exec " + installation.jobRunner().string() + " </dev/null >/dev/null 2>&1";
    submit_background_job(*this, context, timeoutSecs, expireSecs, form);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
