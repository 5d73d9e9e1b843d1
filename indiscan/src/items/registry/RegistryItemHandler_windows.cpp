// The Windows registry search is not built yet.
#include "NotImplemented.hpp"
#include "items/registry/RegistryItemHandler.hpp"
#include "items/registry/RegistrySearchStartingPoint.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void RegistryItemHandler::evaluate(const EvaluationContext::Ptr& /*context*/,
                                   const OpenIocIndicator::List::Ptr& /*indicators*/) {
    common::not_implemented_on_this_platform("Searching the registry");
}

std::string resolve_username_to_sid(const std::string& /*userName*/) {
    common::not_implemented_on_this_platform("Looking up user names");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
