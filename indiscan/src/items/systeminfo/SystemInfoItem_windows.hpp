#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <string>

#include "items/systeminfo/SystemInfoItem.hpp"

class IWbemClassObject;

namespace zelvor {
namespace indiscan {
namespace sensor {

// Windows fills every property from five WMI queries, one per group of
// properties, each run the first time a term reads a property of its group.
// A group whose query fails keeps what it read before the failure and
// leaves the rest null.
class WindowsSystemInfoItem : public SystemInfoItem {
public:
    typedef boost::shared_ptr<WindowsSystemInfoItem> Ptr;

    WindowsSystemInfoItem();
    ~WindowsSystemInfoItem() override;

    // As the shared item; then an indicator that did not hit and has a term
    // on a group whose query failed is told so with a warning, so that
    // "could not look" does not read as "no match".
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    // The fetches of the groups; each fills its whole group and returns true.
    bool fetchOSInfo();        // Win32_OperatingSystem
    bool fetchComputerInfo();  // Win32_ComputerSystem
    bool fetchBiosInfo();      // Win32_BIOS
    bool fetchProcInfo();      // Win32_Processor
    bool fetchTZInfo();        // Win32_TimeZone

    // One query and the properties it fills.
    struct Group;

private:
    static const Group& groupOf(const std::string& property);
    // Runs the group's query, handing each object to `read`; a failure is
    // logged and kept for the warning.
    void fetchGroup(const Group& group, const std::function<void(IWbemClassObject*)>& read);

    // Why a group's query failed, by the group's class.
    std::map<std::string, std::string> _failures;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
