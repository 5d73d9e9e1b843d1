// The Windows background submission is not built yet.
#include "NotImplemented.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void DocumentTypeHandler::submitSelfBackground(const EvaluationContext::Ptr&, unsigned int,
                                               unsigned int, const std::string&) {
    common::not_implemented_on_this_platform("Background submission");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
