#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Linux gives a file's size and hashes; signatures, certificates, compile
// times and PE sections have no meaning here (null, so terms on them are
// false), and the PE header, export and import properties are not read yet
// (their terms are reported as unsupported). Made only by FileItem::make.
class LinuxFileItem : public FileItem {
public:
    typedef boost::shared_ptr<LinuxFileItem> Ptr;

    // Only FileItem::make holds a key, so only it makes Linux file items.
    class Key {
    private:
        friend class FileItem;
        Key() {}
    };

    LinuxFileItem(Key, std::string fullPath, std::string source, bool expensive);
    ~LinuxFileItem() override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
