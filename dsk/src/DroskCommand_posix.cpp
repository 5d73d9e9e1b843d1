#include <boost/make_shared.hpp>

#include "Drosk.hpp"
#include "Logging.hpp"
#include "ShellQuote.hpp"

namespace zelvor {
namespace dsk {

common::Subprocess::Ptr start_command(const common::Vector<std::string>& command,
                                      bool captureStdout, bool captureStderr) {
    // Each argument one shell word, so the child gets it exactly as given.
    std::string commandLine;
    for (const std::string& argument : command) {
        commandLine += common::shell_quote(argument) + " ";
    }
    LOG_DEBUG("Built command line: " << commandLine);
    return boost::make_shared<common::Subprocess>(commandLine, captureStdout, captureStderr,
                                                  /*newProcessGroup=*/true);
}

}  // namespace dsk
}  // namespace zelvor
