#include "items/file/FileItem_linux.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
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

namespace {

// No meaning on Linux: null, so terms on them are false.
template <class Property, boost::shared_ptr<Property> FileItem::*Member>
bool settleNull(void* item) {
    (static_cast<FileItem*>(item)->*Member)->setNull();
    return true;
}

// Not read on Linux yet: their terms are reported as unsupported.
bool notReadHere(void* step) {
    return throwNotYetImplementedFor(static_cast<const ItemStep<FileItem>*>(step)->property);
}

}  // namespace

LinuxFileItem::LinuxFileItem(Key, const std::string& fullPath, std::string source, bool expensive)
    : FileItem(fullPath, std::move(source), expensive) {
    // Plain functions of the item or the step, so no callback allocates: the
    // live files alone are tens of thousands of items.
    bindProperties([this](const ItemStep<FileItem>& step) -> PropertyFetch::Binding {
        const std::string name = step.property;
        void* const item = static_cast<FileItem*>(this);
        if (name == "IsSigned") {
            return {&settleNull<BoolDocumentTypeProperty<true>, &FileItem::IsSigned>, item};
        }
        if (name == "IsTrusted") {
            return {&settleNull<BoolDocumentTypeProperty<true>, &FileItem::IsTrusted>, item};
        }
        if (name == "CompileTime") {
            return {&settleNull<StringDocumentTypeProperty<true>, &FileItem::CompileTime>, item};
        }
        if (name == "Certificates") {
            return {&settleNull<CertificatesProperty, &FileItem::Certificates>, item};
        }
        if (name == "PeSections") {
            return {&settleNull<PeSectionsProperty, &FileItem::PeSections>, item};
        }
        return {&notReadHere, const_cast<ItemStep<FileItem>*>(&step)};
    });
}

LinuxFileItem::~LinuxFileItem() = default;

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
