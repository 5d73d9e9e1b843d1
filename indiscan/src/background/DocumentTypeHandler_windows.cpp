// Background submission on Windows: a VBScript job and the runner beside Sarvik.
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cctype>
#include <cstdint>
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
const std::int64_t kForegroundBudgetSeconds = 3;
const char* const kTemplateFile = "bootstrap_template.vbs";
// Started through the command interpreter, which reads "/" as a switch.
const char* const kRunnerCommand = "Tools\\Vantro\\Pellrin.exe >NUL 2>&1";

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The texts go into a VBScript file: besides what no question holds (a
// quote ends a VBScript string, a line break its statement), a "%" must
// start one of the agent's escapes, so that nothing a command interpreter
// would expand passes.
bool fitsTheScript(const std::string& text) {
    if (!BootstrapperScript::isPlainText(text)) {
        return false;
    }
    for (std::string::size_type i = text.find('%'); i != std::string::npos;
         i = text.find('%', i + 1)) {
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void DocumentTypeHandler::submitSelfBackground(const EvaluationContext::Ptr& context,
                                               unsigned int timeoutSecs, unsigned int expireSecs,
                                               const std::string& documentType) {
    LOG_DEBUG("Maybe Submitting this job for background work doctype=" << documentType);
    // Relative to the working directory, the installation directory.
    const common::InstallationPaths installation;
    const std::string bootstrapTemplate = (installation.tools() / kTemplateFile).string();
    boost::system::error_code ec;
    if (!boost::filesystem::exists(bootstrapTemplate, ec)) {
        throw common::Exception("Unexpected error finding bootstrap script");
    }
    if (!fitsTheScript(context->originalInputStr()) ||
        !fitsTheScript(context->originalFeaturesStr())) {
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
    const pln::PellrinJob::Ptr job = boost::make_shared<pln::PellrinJob>(
        timeoutSecs, expireSecs, script.str(), pln::PellrinJob::SCRIPT_TYPE_VBSCRIPT,
        " /background /doctype:" + documentType);
    job->workDigest = context->workDigest();
    const pln::Pellrin::Ptr queue =
        boost::make_shared<pln::Pellrin>(installation.tools().string(),
                                         /*createDirectories=*/false, context->clock());
    maybeReturnExistingResult(queue, workHash, expireSecs, job->workDigest);

    const bool alreadyPending = !queue->addPendingJob(workHash, job);

    // Unmanaged: it leaves this run's job object and is never killed from
    // here, so it goes on after this run has answered.
    common::Subprocess runner(kRunnerCommand, /*captureStdout=*/false, /*captureStderr=*/false,
                              /*newProcessGroup=*/false);
    std::int64_t timeSoFar = static_cast<std::int64_t>(context->clock()->now()) -
                             static_cast<std::int64_t>(context->startTime());
    if (timeSoFar < 0) {
        // The wall clock was set back since the run began; count from now.
        timeSoFar = 0;
    }
    const std::int64_t remaining = kForegroundBudgetSeconds - timeSoFar;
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
