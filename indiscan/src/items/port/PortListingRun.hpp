#pragma once

#include <functional>
#include <string>

#include <indiscan/EvaluationContext.hpp>

#include "items/port/PortItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Runs a port-listing tool ("netstat", "lsof") in a process group of its own
// and hands the file of its captured standard output to the reader. The run
// is bounded by PortItemHandler::netstatTimeLimit: a tool still running then
// is ended with its whole group and reaped, and the call raises, as it does
// when no time is left or the tool ends with another code than 0
// (failureText).
PortItem::List::Ptr run_port_listing(
    const EvaluationContext& context, const std::string& toolName, const std::string& command,
    bool captureStderr, const std::string& failureText,
    const std::function<PortItem::List::Ptr(const std::string& outputFile)>& reader);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
