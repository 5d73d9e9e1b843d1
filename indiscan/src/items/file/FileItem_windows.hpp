#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Windows fills every property of a file: its size, its hashes, its PE
// headers, exports, imports and sections, and its signature with the
// signing certificates. Each group is read once, and only when a term needs
// one of its properties. Made only by FileItem::make.
class WindowsFileItem : public FileItem {
public:
    typedef boost::shared_ptr<WindowsFileItem> Ptr;

    // Only FileItem::make holds a key, so only it makes Windows file items.
    class Key {
    private:
        friend class FileItem;
        Key() {}
    };

    WindowsFileItem(Key, std::string fullPath, std::string source, bool expensive);
    ~WindowsFileItem() override;

    // The nine header properties: null first, then what the PE header reader
    // gives; all stay null for a file that is no PE image. False when an
    // error (logged) cut it short.
    bool fetchHeaderInfo();
    // IsSigned, IsTrusted and Certificates: null first, then the verdict of
    // the trust verifier. A file that cannot be opened is neither signed nor
    // trusted. False when an error (logged) cut it short.
    bool fetchSigFields();
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
