/*
 * Stands in for the account listing on other platforms by raising at once, so no list is returned
 * and `failure` stays unset.
 */
#include "items/user/UserItemHandler.hpp"

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

UserItem::List::Ptr UserItemHandler::enumerate(std::string& /*failure*/) {
    throw common::Exception(
        "Not yet implemented on non-windows. Should not have been called by the bootstrapper "
        "script");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
