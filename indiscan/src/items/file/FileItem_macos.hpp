#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// macOS gives a file's size, its hashes and its Mach-O type (PeType, from
// otool); compile times and PE sections have no meaning here (null, so terms
// on them are false), and signatures, certificates, exports and imports are
// not read (their terms are reported as unsupported). Made only by
// FileItem::make.
class MacFileItem : public FileItem {
public:
    typedef boost::shared_ptr<MacFileItem> Ptr;

    // Only FileItem::make holds a key, so only it makes macOS file items.
    class Key {
    private:
        friend class FileItem;
        Key() {}
    };

    MacFileItem(Key, std::string fullPath, std::string source, bool expensive);
    ~MacFileItem() override;

    // The fetch of PeType: "otool -hRML" on the file, found on PATH, with the
    // path as one argument; "executable" or "dll" for those Mach-O file
    // types, null for anything else and when otool fails (logged, false).
    bool fetchOToolInfo();
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
