#include "items/process/ProcessItem_windows.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

ProcessItem::Ptr ProcessItem::make(const std::string& source, unsigned int pid,
                                   const std::string& name, unsigned int parentPid,
                                   const fetch_property_callback_t& handlesFetch) {
    const WindowsProcessItem::Ptr item =
        boost::make_shared<WindowsProcessItem>(source, pid, name, parentPid, handlesFetch);
    BOOST_ASSERT(NULL != item);
    BOOST_ASSERT(item->allPropertiesExist());
    return item;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

using zelvor::indiscan::sensor::fail_fetch;

WindowsProcessItem::WindowsProcessItem(
    const std::string& source, unsigned int pid, std::string name, unsigned int parentPid,
    zelvor::indiscan::sensor::fetch_property_callback_t handlesFetch)
    : ProcessItem(source, pid, name, parentPid, handlesFetch) {
    // The process table gives everything at once: a property nobody set is
    // a defect of its maker, not something to look up later.
    bindFetch("Path", &fail_fetch);
    bindFetch("Arguments", &fail_fetch);
    bindTimesAsNull();
}

WindowsProcessItem::~WindowsProcessItem() = default;
