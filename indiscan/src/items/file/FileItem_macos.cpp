#include "items/file/FileItem_macos.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <indiscan/ItemSteps.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "SlabPool.hpp"
#include "Subprocess.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

FileItem::Ptr FileItem::make(std::string fullPath, std::string source, bool expensive) {
    // From the pool of file items: the live files alone are tens of thousands.
    const Ptr item = boost::allocate_shared<MacFileItem>(common::SlabAllocator<MacFileItem>(),
                                                         MacFileItem::Key(), std::move(fullPath),
                                                         std::move(source), expensive);
    BOOST_ASSERT(item);
    item->initFromPath();
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

namespace {

bool otoolInfoOf(void* item) {
    return static_cast<MacFileItem*>(item)->fetchOToolInfo();
}

// No meaning on macOS: null, so terms on them are false.
bool compileTimeNull(void* item) {
    return notApplicable(static_cast<FileItem*>(item)->CompileTime);
}
bool peSectionsNull(void* item) {
    return notApplicable(static_cast<FileItem*>(item)->PeSections);
}

// The fetch of a property of the item itself, or none (not read here).
// Decided once per step: every item binds the same way.
PropertyFetch::Call itemFetch(const ItemStep<FileItem>& step) {
    static const std::vector<PropertyFetch::Call> byStep =
        FileItem::fetchesByStep([](const std::string& name) -> PropertyFetch::Call {
            if (name == "PeType") {
                return &otoolInfoOf;
            } else if (name == "CompileTime") {
                return &compileTimeNull;
            } else if (name == "PeSections") {
                return &peSectionsNull;
            }
            return nullptr;
        });
    return byStep[FileItem::indexOf(step)];
}

}  // namespace

MacFileItem::MacFileItem(Key, std::string fullPath, std::string source, bool expensive)
    : FileItem(std::move(fullPath), std::move(source), expensive) {
    bindProperties(&itemFetch);
}

MacFileItem::~MacFileItem() = default;

bool MacFileItem::fetchOToolInfo() {
    // Settled first, so PeType counts as fetched whatever happens next.
    PeType->setNull();
    try {
        // Cut short at the NUL, the path would name another file.
        if (FullPath->value().find('\0') != std::string::npos) {
            throw common::Exception("Path holds a NUL byte");
        }
        // The path is one word of otool's command line, never read by a shell.
        common::Subprocess otool(std::vector<std::string>{"otool", "-hRML", FullPath->value()},
                                 /*captureStdout=*/true, /*captureStderr=*/false,
                                 /*newProcessGroup=*/true);
        otool.wait(0, /*killOnTimeout=*/true, /*throwOnTimeout=*/true,
                   common::Subprocess::kMaxStdoutMb);
        if (otool.exitCode() != 0) {
            throw common::Exception("Failed to execute otool");
        }
        parse_OSX_otool(otool.stdOutFile());
    } catch (const std::exception& error) {
        LOG_WARN("Caught exception. otool-based info will not be available for: "
                 << FullPath->value() << " error=" << error.what());
        return false;
    }
    BOOST_ASSERT(PeType->isSet());
    return true;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
