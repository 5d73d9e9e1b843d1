#include <fstream>

#include "items/port/PortItemHandler.hpp"
#include "items/port/PortListingRun.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

PortListing::Ptr PortItemHandler::listPorts(const EvaluationContext::Ptr& context) {
    // The handler owns the items and the items the resolver, which reaches
    // the handler by plain pointer: no cycle keeps them alive. It holds only
    // that pointer (the handler keeps the context), so each of thousands of
    // items copies it without allocating.
    _netstatContext = context;
    const ProcessResolver resolver = [this](PortItem& item) {
        resolveProcessCallback(_netstatContext, item);
    };
    // Read whole and kept: each item is read from its line when first needed.
    return run_port_listing(*context, "netstat", _netstatCommand, /*captureStderr=*/false,
                            "Failed to execute netstat", [&resolver](const std::string& output) {
                                std::ifstream in(output.c_str(), std::ios::binary);
                                return PortListing::ofNetstatLinux(readAll(in), resolver);
                            });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
