#include "items/file/FileItem_linux.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <string>
#include <utility>

#include <indiscan/ItemSteps.hpp>

#include "SlabPool.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

FileItem::Ptr FileItem::make(std::string fullPath, std::string source, bool expensive) {
    // From the pool of file items: the live files alone are tens of thousands.
    const Ptr item = boost::allocate_shared<LinuxFileItem>(common::SlabAllocator<LinuxFileItem>(),
                                                           LinuxFileItem::Key(), fullPath,
                                                           std::move(source), expensive);
    BOOST_ASSERT(item);
    item->initFromPath();
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

LinuxFileItem::LinuxFileItem(Key, const std::string& fullPath, std::string source, bool expensive)
    : FileItem(fullPath, std::move(source), expensive) {
    // Only the step is captured, so no callback allocates: the live files
    // alone are tens of thousands of items.
    bindProperties([this](const ItemStep<FileItem>& step) -> fetch_property_callback_t {
        // No meaning on Linux: null, so terms on them are false.
        for (const char* meaningless :
             {"IsSigned", "IsTrusted", "CompileTime", "Certificates", "PeSections"}) {
            if (std::strcmp(step.property, meaningless) == 0) {
                return [this, &step]() { return step.notApplicable(*this); };
            }
        }
        return [&step]() { return throwNotYetImplementedFor(step.property); };
    });
}

LinuxFileItem::~LinuxFileItem() = default;

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
