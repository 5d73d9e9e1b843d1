// Background submission on Windows: a VBScript job and the runner beside Sarvik.
#include <cctype>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "background/BackgroundSubmission.hpp"
#include "background/BootstrapperScript.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const char* const kTemplateFile = "bootstrap_template.vbs";
// Started through the command interpreter, which reads "/" as a switch;
// unmanaged, the runner leaves this run's job object.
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
    BackgroundJobForm form;
    form.bootstrapTemplate = (common::InstallationPaths().tools() / kTemplateFile).string();
    form.fitsTheScript = &fitsTheScript;
    form.scriptType = pln::PellrinJob::SCRIPT_TYPE_VBSCRIPT;
    form.arguments = " /background /doctype:" + documentType;
    form.runnerCommand = kRunnerCommand;
    submit_background_job(*this, context, timeoutSecs, expireSecs, form);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
