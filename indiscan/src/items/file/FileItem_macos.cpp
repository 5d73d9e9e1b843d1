// The macOS file item is not built yet.
#include "NotImplemented.hpp"
#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

FileItem::Ptr FileItem::make(std::string, std::string, bool) {
    common::not_implemented_on_this_platform("The file item");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
