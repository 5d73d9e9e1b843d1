#pragma once

#include <boost/shared_ptr.hpp>
#include <istream>
#include <string>

#include "items/systeminfo/SystemInfoItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// macOS knows the operating system and its build, both from one run of
// sw_vers when a term first needs either; every other property is reported
// as not implemented.
class MacSystemInfoItem : public SystemInfoItem {
public:
    typedef boost::shared_ptr<MacSystemInfoItem> Ptr;

    MacSystemInfoItem();
    ~MacSystemInfoItem() override;

    // The fetch of OS and BuildNumber: "/usr/bin/sw_vers" run once sets
    // both; a run that fails leaves both null (logged). Never fails.
    bool fetchSwVers();
};

// What sw_vers prints, by the position of its first three lines (product
// name, version, build): each value the text after the line's first ':',
// trimmed. A line without ':', or a missing one, gives "Mac OS" for the
// name and the empty text for the others.
struct SwVersOutput {
    std::string productName;
    std::string productVersion;
    std::string build;
};
SwVersOutput parseSwVers(std::istream& output);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
