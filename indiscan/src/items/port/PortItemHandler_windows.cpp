#include <boost/make_shared.hpp>

#include "items/port/PortItemHandler.hpp"
#include "items/port/PortListingRun.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Numeric addresses and ports with the owning process ids. netstat runs in a
// job of its own and, like the other platforms' listings, is bounded in time
// (never past the evaluation's end) and ended with its job when it hangs.
PortListing::Ptr PortItemHandler::listPorts(const EvaluationContext::Ptr& context) {
    const ProcessResolver resolver = [this, context](PortItem& item) {
        resolveProcessCallback(context, item);
    };
    return run_port_listing(
        *context, "netstat", {"netstat", "-aon"}, /*captureStderr=*/false,
        "Failed to execute netstat", [&resolver](const std::string& output) {
            return boost::make_shared<PortListing>(parseFromNetstat_win32(output, resolver));
        });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
