#include "Exception.hpp"
#include "Subprocess.hpp"
#include "items/port/PortItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

const unsigned int kNetstatMaxOutputMb = 64;

}  // namespace

PortItem::List::Ptr PortItemHandler::getObjectsFromNetstat(const EvaluationContext::Ptr& context) {
    const unsigned int timeLimit = netstatTimeLimit(*context);
    if (timeLimit == 0) {
        throw common::Exception("No time left to run netstat");
    }
    // The handler owns the items and the items the resolver, which reaches
    // the handler by plain pointer: no cycle keeps them alive. It holds only
    // that pointer (the handler keeps the context), so each of thousands of
    // items copies it without allocating.
    _netstatContext = context;
    const ProcessResolver resolver = [this](PortItem& item) {
        resolveProcessCallback(_netstatContext, item);
    };
    common::Subprocess netstat(_netstatCommand, /*captureStdout=*/true, /*captureStderr=*/false,
                               /*newProcessGroup=*/true);
    // A hung netstat is ended with its group and counts as failed.
    netstat.wait(timeLimit, /*killOnTimeout=*/true, /*throwOnTimeout=*/true, kNetstatMaxOutputMb);
    if (netstat.exitCode() != 0) {
        throw common::Exception("Failed to execute netstat");
    }
    return parseFromNetstat_linux(netstat.stdOutFile(), resolver);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
