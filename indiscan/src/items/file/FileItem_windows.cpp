// The Windows file item is not built yet.
#include "NotImplemented.hpp"
#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

const char kPathSeparator = '\\';

FileItem::Ptr FileItem::make(std::string, std::string, bool) {
    common::not_implemented_on_this_platform("The file item");
}

bool FileItem::fetchFileAttributes() {
    common::not_implemented_on_this_platform("The file item");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
