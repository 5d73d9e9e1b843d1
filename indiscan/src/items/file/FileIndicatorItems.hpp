#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include <indiscan/IndicatorItem.hpp>
#include <indiscan/OpenIocIndicator.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

// Terms on the name parts of a file. They compare as string terms do; what
// they add is which forms of the value are compared. For "is" and "contains"
// one form holding is enough, for "is not" and "does not contain" every form
// must hold.

// The name with and without its extension: "cmd" and "cmd.exe" both name
// the file cmd.exe.
class FileNameIndicatorItem : public StringIndicatorItem {
public:
    typedef boost::shared_ptr<FileNameIndicatorItem> Ptr;

    FileNameIndicatorItem(const OpenIocField::Ptr& field, const std::string& extension);

    bool evaluateAgainst(const std::string& name) override;

private:
    const std::string _extension;
};

// The extension with and without its dot: "exe" and ".exe" both match exe.
class FileExtensionIndicatorItem : public StringIndicatorItem {
public:
    typedef boost::shared_ptr<FileExtensionIndicatorItem> Ptr;

    explicit FileExtensionIndicatorItem(const OpenIocField::Ptr& field);

    bool evaluateAgainst(const std::string& extension) override;
};

// The directory part with its outer separators trimmed; the term's own value
// is not trimmed, so "usr/bin" matches the directory of /usr/bin/ls and
// "/usr/bin" does not.
class FilePathIndicatorItem : public StringIndicatorItem {
public:
    typedef boost::shared_ptr<FilePathIndicatorItem> Ptr;

    explicit FilePathIndicatorItem(const OpenIocField::Ptr& field);

    bool evaluateAgainst(const std::string& path) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
