#pragma once

#include <string>

#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// What a platform's background submission sets apart: the template its
// jobs are filled from, which question texts can go into such a script, how
// the job runner runs the script, and how the runner is started.
struct BackgroundJobForm {
    std::string bootstrapTemplate;
    bool (*fitsTheScript)(const std::string& text);
    std::string scriptType;
    std::string arguments;  // appended to the command line that runs the script
    std::string runnerCommand;
};

// The steps every platform's submitSelfBackground takes, in the job queue
// under the tools directory of the installation directory (the working
// directory): throws the outcome, or the error.
[[noreturn]] void submit_background_job(DocumentTypeHandler& handler,
                                        const EvaluationContext::Ptr& context,
                                        unsigned int timeoutSecs, unsigned int expireSecs,
                                        const BackgroundJobForm& form);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
