/*
 * Runs the body and turns an exception that leaves it into console output and an exit status.
 * Handlers are tried in order, so the specific ones stand before std::exception.
 */
#include "ProgramOutcome.hpp"

#include <iostream>

#include "CommandLineExceptions.hpp"
#include "Logging.hpp"
#include "Version.hpp"

namespace zelvor {
namespace common {

int run_program(const std::function<int()>& body, const ProgramOutcomeStyle& style) {
    try {
        return body();
    } catch (const VersionRequested&) {
        std::cout << kVersion << std::endl;
        return 0;
    } catch (const UsageException& e) {
        if (style.logUsageErrors) {
            LOG_WARN(e.what());
        }
        // Must be set: calling an empty function throws, and the handlers below do not catch what
        // this one throws.
        style.printUsage(e.what());
        return style.usageExitStatus;
    } catch (const std::exception& e) {
        LOG_WARN(e.what());
        // Without a converter the text is printed unchanged.
        const std::string text =
            style.internalErrorText ? style.internalErrorText(e.what()) : std::string(e.what());
        std::cout << "Internal Error: " << text << std::endl;
        return 1;
    } catch (...) {
        std::cout << "Unknown internal error" << std::endl;
        return 1;
    }
}

}  // namespace common
}  // namespace zelvor
