// Listing processes and their handles on Windows is not built yet.
#include "NotImplemented.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

void ProcessItemHandler::enumerateRunningProcesses(const EvaluationContext::Ptr& /*context*/,
                                                   const ProcessItem::List::Ptr& /*list*/) {
    common::not_implemented_on_this_platform("Listing processes");
}

void ProcessItemHandler::describeRunningProcesses(const EvaluationContext::Ptr& /*context*/,
                                                  const std::vector<unsigned int>& /*pids*/,
                                                  const ProcessItem::List::Ptr& /*list*/) {
    common::not_implemented_on_this_platform("Listing processes");
}

unsigned int ProcessItemHandler::lsofTimeLimit(const EvaluationContext& /*context*/) {
    common::not_implemented_on_this_platform("Listing process handles");
}

bool ProcessItemHandler::fetchHandleDataFor(const EvaluationContext::Ptr& /*context*/,
                                            const ProcessItem::List::Ptr& /*processes*/) {
    common::not_implemented_on_this_platform("Listing process handles");
}

bool ProcessItemHandler::fetchHandleDataFor(const pln::Pellrin::Ptr& /*queue*/,
                                            const EvaluationContext::Ptr& /*context*/,
                                            const ProcessItem::List::Ptr& /*processes*/) {
    common::not_implemented_on_this_platform("Listing process handles");
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
