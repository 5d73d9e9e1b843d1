#include "ToolRoot.hpp"
#include "background/ToolRunners.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace tools {

// The open files of the root file system only: files on other volumes are
// neither live files nor process handles here.
pln::PellrinJobResult::Ptr execute_lsof(const pln::Pellrin::Ptr& queue, unsigned int timeoutSeconds,
                                        unsigned int expireSeconds, unsigned int maxAgeSeconds,
                                        const common::Subprocess::OutputSink& sink) {
    return run_lsof(queue, platform::tool_path("/usr/sbin/lsof") + " -b -w / ", timeoutSeconds,
                    expireSeconds, maxAgeSeconds, sink);
}

}  // namespace tools
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
