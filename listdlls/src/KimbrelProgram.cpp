/*
 * Turns the command line into a list of process ids and hands it to doWindowsStuff. Both steps run
 * inside run_program, which turns what they throw into a message and an exit status. A request for
 * help goes the way of a usage error, as an exception whose text printUsage shows.
 */
#include "KimbrelProgram.hpp"

#include <boost/program_options.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.hpp"
#include "CommandLineExceptions.hpp"
#include "Logging.hpp"
#include "ModuleListing.hpp"
#include "ProgramOutcome.hpp"
#include "Version.hpp"

namespace po = boost::program_options;

namespace zelvor {
namespace listdlls {

namespace {

// Returns the ids in the order given, duplicates included: "--pid 7 --pid 7" gives {7, 7}, and the
// process is listed twice.
std::vector<unsigned int> parseCommandLine(int argc, char* argv[]) {
    po::options_description options("options");
    options.add_options()("help", "Show Usage")("loglevel", po::value<std::string>(),
                                                "Enable logging at level")(
        "pid", po::value<std::vector<unsigned int>>(),
        "Show only for specific pids (specify multiple times)");
    const po::variables_map values = common::read_options(argc, argv, options);
    if (values.count("help")) {
        throw common::UsageException("Help requested");
    }
    // Comes before the first log call; an unknown level ends the run here as a usage error.
    common::setup_stderr_logging(common::logging_level_option(values));
    if (values.count("loglevel")) {
        LOG_DEBUG("Logging conifugred at level " << values["loglevel"].as<std::string>());
    }
    // An empty list stands for every process; doWindowsStuff fills it in.
    return values.count("pid") ? values["pid"].as<std::vector<unsigned int>>()
                               : std::vector<unsigned int>();
}

// Writes to standard error, which keeps standard output for the listing alone. The tests compare
// this text word for word.
void printUsage(const std::string& message) {
    std::cerr << "Zelvor Module Listing Utility (provided by Zelvor Indiscan version " << kVersion
              << ")\n"
              << "\n"
              << "Usage Error: " << message << "\n"
              << "\n"
              << "Usage Kimbrel [options] ...\n"
              << "    [--loglevel] <level> Enable and set logging (via stderr) to level: "
                 "error,warn,info,debug,trace\n"
              << "    [--pid] <pid> Show only for a single pid (default is all pids). Can be set "
                 "multiple times.\n"
              << "    [--help]: Show Usage\n"
              << "\n"
              << "Errors:\n"
              << "  When an error is encountered, you can expect the following exit codes.\n"
              << "  1: General Error\n"
              << "  2: An internal assertion was hit (highly unexpected)\n"
              << "\n"
              << std::flush;
}

}  // namespace

int kimbrel_main(int argc, char* argv[]) {
    common::ProgramOutcomeStyle style;
    style.printUsage = printUsage;
    // Help exits with this status too.
    style.usageExitStatus = 1;
    return common::run_program(
        [&] {
            // Not const, because doWindowsStuff adds the ids it finds when none were given.
            std::vector<unsigned int> pids = parseCommandLine(argc, argv);
            doWindowsStuff(pids);
            // Reached even when single processes could not be listed, since those failures are
            // only warnings.
            return 0;
        },
        style);
}

}  // namespace listdlls
}  // namespace zelvor
