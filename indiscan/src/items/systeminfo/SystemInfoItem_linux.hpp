#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "items/systeminfo/SystemInfoItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Linux knows only the operating system text: from the release files, or
// else from uname. Every other property is reported as not implemented.
class LinuxSystemInfoItem : public SystemInfoItem {
public:
    typedef boost::shared_ptr<LinuxSystemInfoItem> Ptr;

    // Where the operating system text is looked for.
    struct Sources {
        // The release files under the root directory, and uname.
        explicit Sources(const std::string& root = "/");

        std::string lsbRelease;
        std::string redhatRelease;
        std::string unameCommand;
        unsigned int unameTimeoutSecs;
    };

    LinuxSystemInfoItem();
    explicit LinuxSystemInfoItem(const Sources& sources);
    ~LinuxSystemInfoItem() override;

    // The fetch of OS: "Linux", and after a blank the first text found of
    // the lsb release file, else the redhat release file, else uname. A
    // release file that exists but cannot be read does not lead to the other
    // one. Never fails; OS is always set afterwards.
    bool fetchOS();

private:
    const Sources _sources;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
