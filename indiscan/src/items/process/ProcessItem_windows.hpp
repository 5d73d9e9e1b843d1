#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "items/process/ProcessItem.hpp"

// A process of this Windows host. Whoever makes it (the WMI listing, the
// trace reader) sets every property, so none of the platform's properties
// has a fetch of its own; the CPU times stay null until set.
class WindowsProcessItem : public zelvor::indiscan::sensor::ProcessItem {
public:
    typedef boost::shared_ptr<WindowsProcessItem> Ptr;

    WindowsProcessItem(const std::string& source, unsigned int pid, std::string name,
                       unsigned int parentPid,
                       zelvor::indiscan::sensor::fetch_property_callback_t handlesFetch);
    ~WindowsProcessItem() override;

    using ProcessItem::allPropertiesExist;
};
