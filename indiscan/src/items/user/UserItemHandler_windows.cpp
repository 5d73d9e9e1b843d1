// The Windows account listing is not built yet.
#include "NotImplemented.hpp"
#include "items/user/UserItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

UserItem::List::Ptr UserItemHandler::enumerate() {
    common::not_implemented_on_this_platform("Listing user accounts");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
