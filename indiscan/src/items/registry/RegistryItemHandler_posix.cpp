// No registry here: every registry question is refused, so the start-point
// planning, and with it the user-name lookup, is never reached.
#include <boost/assert.hpp>

#include "Exception.hpp"
#include "items/registry/RegistryItemHandler.hpp"
#include "items/registry/RegistrySearchStartingPoint.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void RegistryItemHandler::evaluate(const EvaluationContext::Ptr& /*context*/,
                                   const OpenIocIndicator::List::Ptr& /*indicators*/) {
    throw common::Exception(
        "RegistryItem should not have been invoked by wrapper script for this platform");
}

std::string resolve_username_to_sid(const std::string& /*userName*/) {
    BOOST_ASSERT_MSG(false, "unreachable");
    throw common::Exception("unreachable");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
