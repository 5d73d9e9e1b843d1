#include "items/port/PortItemHandler.hpp"
#include "items/port/PortListingRun.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

PortItem::List::Ptr PortItemHandler::getObjectsFromNetstat(const EvaluationContext::Ptr& context) {
    // The handler owns the items and the items the resolver, which reaches
    // the handler by plain pointer: no cycle keeps them alive. It holds only
    // that pointer (the handler keeps the context), so each of thousands of
    // items copies it without allocating.
    _netstatContext = context;
    const ProcessResolver resolver = [this](PortItem& item) {
        resolveProcessCallback(_netstatContext, item);
    };
    return run_port_listing(*context, "netstat", _netstatCommand, /*captureStderr=*/false,
                            "Failed to execute netstat", [&resolver](const std::string& output) {
                                return parseFromNetstat_linux(output, resolver);
                            });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
