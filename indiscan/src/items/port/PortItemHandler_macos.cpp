#include <boost/make_shared.hpp>

#include "ToolRoot.hpp"
#include "items/port/PortItemHandler.hpp"
#include "items/port/PortListingRun.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// IPv4 endpoints only, numeric addresses and ports. lsof's complaints are
// captured and dropped: they are no part of Sarvik's output.
PortListing::Ptr PortItemHandler::listPorts(const EvaluationContext::Ptr& context) {
    const ProcessResolver resolver = [this, context](PortItem& item) {
        resolveProcessCallback(context, item);
    };
    return run_port_listing(
        *context, "lsof", {platform::tool_path("/usr/sbin/lsof"), "-n", "-i4", "-P"},
        /*captureStderr=*/true, "Failed to execute lsof", [&resolver](const std::string& output) {
            return boost::make_shared<PortListing>(parseFromLSOF_osx(output, resolver));
        });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
