// The Windows port listing is not built yet.
#include "NotImplemented.hpp"
#include "items/port/PortItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

PortListing::Ptr PortItemHandler::listPorts(const EvaluationContext::Ptr& /*context*/) {
    common::not_implemented_on_this_platform("Listing network endpoints");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
