#include "items/registry/RegistryItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

RegistryItemHandler::RegistryItemHandler() : OpenIocHandler("RegistryItem") {}

RegistryItemHandler::~RegistryItemHandler() = default;

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
