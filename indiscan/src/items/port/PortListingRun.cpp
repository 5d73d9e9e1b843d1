#include "items/port/PortListingRun.hpp"

#include "Exception.hpp"
#include "Subprocess.hpp"
#include "items/port/PortItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const unsigned int kListingMaxOutputMb = 64;

}  // namespace

PortListing::Ptr run_port_listing(
    const EvaluationContext& context, const std::string& toolName,
    const std::vector<std::string>& command, bool captureStderr, const std::string& failureText,
    const std::function<PortListing::Ptr(const std::string& outputFile)>& reader) {
    const unsigned int timeLimit = PortItemHandler::netstatTimeLimit(context);
    if (timeLimit == 0) {
        throw common::Exception("No time left to run " + toolName);
    }
    common::Subprocess tool(command, /*captureStdout=*/true, captureStderr,
                            /*newProcessGroup=*/true);
    // A hung tool is ended with its group and counts as failed.
    tool.wait(timeLimit, /*killOnTimeout=*/true, /*throwOnTimeout=*/true, kListingMaxOutputMb);
    if (tool.exitCode() != 0) {
        throw common::Exception(failureText);
    }
    return reader(tool.stdOutFile());
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
