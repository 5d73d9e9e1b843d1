#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "items/process/ProcessItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// A process of this macOS host. Whoever makes it (the listing, the trace
// reader) gives it its path; its arguments are not read on macOS, nor are
// its CPU times, which the listing leaves null.
class MacProcessItem : public ProcessItem {
public:
    typedef boost::shared_ptr<MacProcessItem> Ptr;

    MacProcessItem(const std::string& source, unsigned int pid, const std::string& name,
                   unsigned int parentPid, const fetch_property_callback_t& handlesFetch);
    ~MacProcessItem() override;

    using ProcessItem::allPropertiesExist;
};

// How many times the process table is read again from the start when it grew
// between the query of its size and its read.
const unsigned int kMaxProcessTableRestarts = 10;

// Every process of the kernel's process table but the kernel itself (id 0),
// in table order, as "live" items sharing the handles fetch: each with its
// executable path (null when it cannot be read) and its name (from the
// process-information library, else the last part of the path), CPU times
// null. Raises common::ErrNoException "Failed to query running proecesses"
// when the table cannot be read.
void enumerateMacProcesses(const fetch_property_callback_t& handlesFetch, ProcessItem::List& out);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
