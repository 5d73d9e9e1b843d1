#include "items/file/FileItem_linux.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <utility>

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
    // The callbacks read the item's own property when they run.
    IsSigned = boost::make_shared<BoolDocumentTypeProperty<true>>(
        [this]() { return notApplicable(IsSigned); });
    IsTrusted = boost::make_shared<BoolDocumentTypeProperty<true>>(
        [this]() { return notApplicable(IsTrusted); });
    CompileTime = boost::make_shared<StringDocumentTypeProperty<true>>(
        [this]() { return notApplicable(CompileTime); });
    Certificates =
        boost::make_shared<CertificatesProperty>([this]() { return notApplicable(Certificates); });
    PeSections =
        boost::make_shared<PeSectionsProperty>([this]() { return notApplicable(PeSections); });

    PeType = boost::make_shared<StringDocumentTypeProperty<true>>(
        []() { return throwNotYetImplementedFor("PeType"); });
    DllExportName = boost::make_shared<UTF8StringDocumentTypeProperty<true>>(
        []() { return throwNotYetImplementedFor("DllExportName"); });
    ExportTimestamp = boost::make_shared<StringDocumentTypeProperty<true>>(
        []() { return throwNotYetImplementedFor("ExportTimestamp"); });
    ExportFunctions = boost::make_shared<StringListDocumentTypeProperty<true>>(
        []() { return throwNotYetImplementedFor("ExportFunctions"); });
    ImportFunctions = boost::make_shared<StringListDocumentTypeProperty<true>>(
        []() { return throwNotYetImplementedFor("ImportFunctions"); });
    ExportNumNames = boost::make_shared<UIntDocumentTypeProperty<true>>(
        fetch_property_callback_t([]() { return throwNotYetImplementedFor("ExportNumNames"); }));
    ExportCount = boost::make_shared<UIntDocumentTypeProperty<true>>(
        fetch_property_callback_t([]() { return throwNotYetImplementedFor("ExportCount"); }));
}

LinuxFileItem::~LinuxFileItem() = default;

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
