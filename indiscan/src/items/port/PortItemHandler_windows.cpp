// The Windows port listing is not built yet.
#include "NotImplemented.hpp"
#include "items/port/PortItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

PortListing::Ptr PortItemHandler::listPorts(const EvaluationContext::Ptr& /*context*/,
                                            bool /*ownersNeeded*/) {
    common::not_implemented_on_this_platform("Listing network endpoints");
}

// The owners are listed when first needed, never ahead.
ProcessItem::Ptr PortItemHandler::ownerProcess(const EvaluationContext::Ptr& /*context*/,
                                               unsigned int /*pid*/,
                                               const ProcessRecords& /*records*/,
                                               const ProcessItem::List::Ptr& /*list*/) {
    common::not_implemented_on_this_platform("Owners listed ahead");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
