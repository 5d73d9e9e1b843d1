/*
 * Runs one pass over the job queue that lies beside the program. The command line is read first,
 * and help, version and bad options leave by exception before any directory is looked at. Then the
 * temporary directory is set and the queue is run. run_program wraps all this and turns the way it
 * ends into output and an exit status.
 */
#include "PellrinProgram.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/program_options.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.hpp"
#include "CommandLineExceptions.hpp"
#include "Logging.hpp"
#include "Pellrin.hpp"
#include "ProgramOutcome.hpp"
#include "TempFile.hpp"
#include "Version.hpp"

namespace fs = boost::filesystem;
namespace po = boost::program_options;

namespace zelvor {
namespace pln {

namespace {

// Help is looked at first, so "--version --help" shows the usage.
void parseCommandLine(int argc, char* argv[]) {
    po::options_description options("options");
    options.add_options()("help", "Show Usage")("version", "Show version and exit");
    const po::variables_map values = common::read_options(argc, argv, options);
    if (values.count("help")) {
        throw common::UsageException("Help requested");
    }
    if (values.count("version")) {
        throw common::VersionRequested();
    }
}

void printUsage(const std::string& message) {
    std::cerr << "Zelvor Client Worker utility (provided by Zelvor Indiscan version " << kVersion
              << ")\n"
              << "\n"
              << "Usage Error: " << message << "\n"
              << "\n"
              << "Usage: Pellrin [options]\n"
              << "  options: \n"
              << "    [--help]: Show Usage\n"
              << "    [--version] show version and exit" << std::endl;
}

void run(int argc, char* argv[]) {
    parseCommandLine(argc, argv);
    // The queue lies beside the program, as the path it was started by says.
    const fs::path toolsDirectory = fs::path(argc > 0 ? argv[0] : "").parent_path();
    // A bare program name has no parent directory, and an empty path is not a directory, so such a
    // start ends here.
    if (!fs::is_directory(toolsDirectory)) {
        throw common::Exception("Tools directory doesn't exist. This is unexpected");
    }
    // Has to come before the jobs run. The directory is neither created nor checked here; without
    // it a script job fails by itself.
    common::TempFile::setDefaultDirectory((toolsDirectory / "tmp").string());
    Pellrin(toolsDirectory.string(), false).maybeExecuteJobs();
}

}  // namespace

int pellrin_main(int argc, char* argv[]) {
    common::ProgramOutcomeStyle style;
    style.printUsage = printUsage;
    // Usage errors end the runner without an error status: callers rely on it.
    style.usageExitStatus = 0;
    return common::run_program(
        [&] {
            run(argc, argv);
            return 0;
        },
        style);
}

}  // namespace pln
}  // namespace zelvor
