// The Windows system information item is not built yet.
#include "NotImplemented.hpp"
#include "items/systeminfo/SystemInfoItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

SystemInfoItem::Ptr SystemInfoItem::make() {
    common::not_implemented_on_this_platform("The system information item");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
