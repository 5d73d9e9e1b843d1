// No lsof on Windows: the open files come from the module listers there.
#include "NotImplemented.hpp"
#include "background/ToolRunners.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace tools {

pln::PellrinJobResult::Ptr execute_lsof(const pln::Pellrin::Ptr& /*queue*/,
                                        unsigned int /*timeoutSeconds*/,
                                        unsigned int /*expireSeconds*/,
                                        unsigned int /*maxAgeSeconds*/,
                                        const common::Subprocess::OutputSink& /*sink*/) {
    common::not_implemented_on_this_platform("lsof");
}

}  // namespace tools
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
