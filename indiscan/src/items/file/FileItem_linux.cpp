#include "items/file/FileItem_linux.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <string>
#include <utility>
#include <vector>

#include <indiscan/ItemSteps.hpp>

#include "SlabPool.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

FileItem::Ptr FileItem::make(std::string fullPath, std::string source, bool expensive) {
    // From the pool of file items: the live files alone are tens of thousands.
    const Ptr item = boost::allocate_shared<LinuxFileItem>(
        common::SlabAllocator<LinuxFileItem>(), LinuxFileItem::Key(), std::move(fullPath),
        std::move(source), expensive);
    BOOST_ASSERT(item);
    item->initFromPath();
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

namespace {

// No meaning on Linux: null, so terms on them are false.
template <class Property, boost::shared_ptr<Property> FileItem::*Member>
bool settleNull(void* item) {
    return notApplicable(static_cast<FileItem*>(item)->*Member);
}

// The fetch of a property without meaning on Linux, or none. Decided once
// per step: every item binds the same way.
PropertyFetch::Call nullOnLinux(const ItemStep<FileItem>& step) {
    static const std::vector<PropertyFetch::Call> byStep =
        FileItem::fetchesByStep([](const std::string& name) -> PropertyFetch::Call {
            if (name == "IsSigned") {
                return &settleNull<BoolDocumentTypeProperty<true>, &FileItem::IsSigned>;
            } else if (name == "IsTrusted") {
                return &settleNull<BoolDocumentTypeProperty<true>, &FileItem::IsTrusted>;
            } else if (name == "CompileTime") {
                return &settleNull<StringDocumentTypeProperty<true>, &FileItem::CompileTime>;
            } else if (name == "Certificates") {
                return &settleNull<CertificatesProperty, &FileItem::Certificates>;
            } else if (name == "PeSections") {
                return &settleNull<PeSectionsProperty, &FileItem::PeSections>;
            }
            return nullptr;
        });
    return byStep[FileItem::indexOf(step)];
}

}  // namespace

LinuxFileItem::LinuxFileItem(Key, std::string fullPath, std::string source, bool expensive)
    : FileItem(std::move(fullPath), std::move(source), expensive) {
    bindProperties(&nullOnLinux);
}

LinuxFileItem::~LinuxFileItem() = default;

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
