// The Windows live files (loaded modules of running processes) are not built yet.
#include "NotImplemented.hpp"
#include "items/file/FileItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

bool FileItemHandler::populateLiveFiles(bool /*enable3rdParty*/, bool /*expensive*/,
                                        OpenIocIndicator::Ptr& /*indicator*/,
                                        FileItem::Dictionary::Ptr& /*files*/) {
    common::not_implemented_on_this_platform("Listing the files of running processes");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
