#pragma once

#include <functional>
#include <string>
#include <vector>

#include <indiscan/EvaluationContext.hpp>

#include "items/port/PortListings.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Runs a port-listing tool ("netstat", "lsof") in a process group of its own
// and hands the file of its captured standard output to the reader, whose
// listing it returns. The run
// is bounded by PortItemHandler::netstatTimeLimit: a tool still running then
// is ended with its whole group and reaped, and the call raises, as it does
// when no time is left or the tool ends with another code than 0
// (failureText).
PortListing::Ptr run_port_listing(
    const EvaluationContext& context, const std::string& toolName,
    const std::vector<std::string>& command, bool captureStderr, const std::string& failureText,
    const std::function<PortListing::Ptr(const std::string& outputFile)>& reader);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
