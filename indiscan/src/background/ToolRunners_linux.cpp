#include <boost/filesystem/operations.hpp>

#include "background/ToolRunners.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace tools {

namespace {

// "-K i" lists each open file once: without it this lsof prints a line per
// thread, with two more columns (TID, TASKCMD) that would shift every column
// a reader expects.
const char* const kLsofArguments = " -b -w -K i ";

std::string lsofCommandLine() {
    boost::system::error_code ec;
    for (const char* path : {"/usr/sbin/lsof", "/usr/bin/lsof"}) {
        if (boost::filesystem::exists(path, ec)) {
            return path + std::string(kLsofArguments);
        }
    }
    return "lsof" + std::string(kLsofArguments);
}

}  // namespace

pln::PellrinJobResult::Ptr execute_lsof(const pln::Pellrin::Ptr& queue, unsigned int timeoutSeconds,
                                        unsigned int expireSeconds, unsigned int maxAgeSeconds,
                                        const common::Subprocess::OutputSink& sink) {
    return run_lsof(queue, lsofCommandLine(), timeoutSeconds, expireSeconds, maxAgeSeconds, sink);
}

}  // namespace tools
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
