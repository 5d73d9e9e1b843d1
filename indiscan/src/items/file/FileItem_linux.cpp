#include "items/file/FileItem_linux.hpp"

#include <boost/assert.hpp>
#include <string>
#include <utility>

#include <indiscan/ItemSteps.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

FileItem::Ptr FileItem::make(std::string fullPath, std::string source, bool expensive) {
    const Ptr item(new LinuxFileItem(fullPath, std::move(source), expensive));
    BOOST_ASSERT(item);
    item->initFromPath();
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

LinuxFileItem::LinuxFileItem(const std::string& fullPath, std::string source, bool expensive)
    : FileItem(fullPath, std::move(source), expensive) {
    bindProperties([this](const ItemStep<FileItem>& step) -> fetch_property_callback_t {
        const std::string name = step.property;
        // No meaning on Linux: null, so terms on them are false.
        if (name == "IsSigned" || name == "IsTrusted" || name == "CompileTime" ||
            name == "Certificates" || name == "PeSections") {
            return [this, &step]() { return step.notApplicable(*this); };
        }
        return [name]() { return throwNotYetImplementedFor(name); };
    });
}

LinuxFileItem::~LinuxFileItem() = default;

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
