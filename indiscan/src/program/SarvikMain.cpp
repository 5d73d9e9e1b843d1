// Sarvik: evaluates the agent's questions and actions and prints result lines.
#include <boost/any.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <boost/program_options.hpp>
#include <iostream>
#include <string>
#include <vector>

#include <indiscan/OpenIocIndicator.hpp>
#include <indiscan/RegistryItem.hpp>

#include "AssertionHandler.hpp"
#include "CommandLineExceptions.hpp"
#include "Conversions.hpp"
#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "ProgramOutcome.hpp"
#include "Subprocess.hpp"
#include "TempFile.hpp"
#include "Version.hpp"
#include "WorkingDirectoryRestore.hpp"
#include "ZelvorClient.hpp"
#include "program/Commands.hpp"

namespace po = boost::program_options;

using zelvor::common::UsageException;
using zelvor::common::VersionRequested;
using namespace zelvor::indiscan::sensor;

namespace {

// An unsigned option value. The library's own conversion would take "-5" as
// a huge number; this one refuses it like any other malformed value.
struct UnsignedValue {
    // Zero also stands for an option that was not given, since run() passes the value on without
    // asking whether the option was present.
    unsigned int value = 0;
};

// The options library finds this overload by argument-dependent lookup. The unnamed pointer and
// int carry no data; they only make it a better match than the library's own template.
void validate(boost::any& target, const std::vector<std::string>& values, UnsignedValue*, int) {
    // Throws when the option already has a value, so giving it twice is an error and the last one
    // does not silently win.
    po::validators::check_first_occurrence(target);
    const std::string& text = po::validators::get_single_string(values);
    // Only digits pass, so a sign, a blank or a decimal point is refused before any conversion is
    // tried.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw po::invalid_option_value(text);
    }
    // Digits alone can still be too large: 99999999999 passes the check above and fails here. The
    // exception is translated so that both kinds of bad value are reported alike.
    try {
        target = UnsignedValue{zelvor::common::string_to_uint(text)};
    } catch (const zelvor::common::Exception&) {
        throw po::invalid_option_value(text);
    }
}

// Writes to standard error, which keeps standard output free for result lines. The program's tests
// compare the whole block, so a change of wording here needs the same change in their usageBlock.
void printUsage(const std::string& message) {
    std::cerr << "Zelvor Indiscan sensor utility version " << zelvor::kVersion << "\n"
              << "\n"
              << "Usage Error: " << message << "\n"
              << "\n"
              << "Usage: Sarvik [options]\n"
              << "   [--help]: Show Usage\n"
              << "   [--version] show version and exit\n"
              << "   [--background]: Indicate this is running in the background, not in the "
                 "normal inline sensor path\n"
              << "   [--self-kill]: Maximum execution time of all indicators. This tool will "
                 "still exit 0 on completion, but \n"
              << "       each indicator will also contain an error/message. This value may not "
                 "exceed "
              << SensorCommand::kMaxSelfKillSeconds << ".\n"
              << "   [--loglevel] Enable and set logging (via stderr) to level: "
                 "error,warn,info,debug,trace\n"
              << "   command: The type of evaluation to perform.\n"
              << std::flush;
}

// Returns 0 or throws; run_program in main turns the exception into output and an exit status. The
// order of the steps decides which error is reported when several apply.
int run(int argc, char** argv) {
    bool background = false;
    UnsignedValue selfKill;
    UnsignedValue actionId;
    std::string workFile;
    std::string logLevelWord;
    std::string commandWord;

    po::options_description options("options", 80, 40);
    // clang-format off
    options.add_options()
        ("background", po::bool_switch(&background),
         "Background Flag: indicate that this execution is happening outside of normal inline "
         "sensor execution")
        ("help", "Show Usage")
        ("version", "Show version and exit")
        ("self-kill", po::value<UnsignedValue>(&selfKill), "Maximum execution time (in seconds).")
        ("loglevel", po::value<std::string>(&logLevelWord), "Enable logging at level")
        ("work-file", po::value<std::string>(&workFile),
         "The file that contains the work to execute")
        ("id", po::value<UnsignedValue>(&actionId), "The id being queried")
        ("command", po::value<std::string>(&commandWord), "The command to execute");
    // clang-format on
    po::positional_options_description positional;
    // One bare word is taken as the command, so "sensor" and "--command sensor" mean the same. A
    // second bare word, as in "sensor action", makes the parsing fail.
    positional.add("command", 1);

    po::variables_map given;
    // Whatever the library refuses becomes a usage error with the library's text. The variables
    // bound above get their values in notify, not in store, so they must not be read earlier.
    try {
        po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(),
                  given);
        po::notify(given);
    } catch (const std::exception& e) {
        throw UsageException(e.what());
    }

    // Comes before help and version, so an unknown level is reported even when --version is given.
    // Without the option, logging is set up as off.
    zelvor::common::_LoggingLevel level = zelvor::common::LOGGING_OFF;
    if (given.count("loglevel") != 0 &&
        !zelvor::common::logging_level_from_word(logLevelWord, level)) {
        throw UsageException("Unknown log level: " + logLevelWord);
    }
    zelvor::common::setup_stderr_logging(level);

    // Help takes the path of a usage error and so ends with status 1. It is tested before the
    // version, so "--help --version" prints the usage.
    if (given.count("help") != 0) {
        throw UsageException("Help requested");
    }
    if (given.count("version") != 0) {
        throw VersionRequested();
    }
    if (given.count("command") == 0) {
        throw UsageException("command is required");
    }

    // Built before the installation is looked up. If that lookup throws, unwinding destroys the
    // command, and the sensor command still gives up its work file.
    ACommand::Ptr command;
    if (commandWord == "sensor") {
        command = boost::make_shared<SensorCommand>(background, selfKill.value, workFile);
    } else if (commandWord == "action") {
        command = boost::make_shared<ActionCommand>(workFile, background);
    } else if (commandWord == "action-progress") {
        command = boost::make_shared<ActionProgressCommand>(actionId.value);
    } else {
        throw UsageException("Unsupported command specified");
    }

    const zelvor::ZelvorClient::PathPtr installation = zelvor::ZelvorClient::installationDir();
    // Not a usage error: it is reported as an internal error on standard output, where the agent
    // reads it.
    if (!installation) {
        throw zelvor::common::Exception("Failed to find Zelvor Client directory");
    }
    // Must come before execute, so that temporary files the command creates by default land in the
    // installation.
    zelvor::common::TempFile::setDefaultDirectory(
        zelvor::common::InstallationPaths(*installation).tmp().string());

    // An exception from here skips both clean-ups below, so old files are removed only after a
    // completed command.
    command->execute();

    {
        // The block ends this guard before the command is released.
        zelvor::common::WorkingDirectoryRestore inInstallation(installation->string());
        cleanupOldTempFiles();
        cleanupOldActionFiles();
    }
    // The sensor command gives up its work file here.
    command.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    zelvor::common::reset_child_signal_handling();
    zelvor::common::setAssertionExitStatus(1);
    // Registry names are looked up from the first question on.
    zelvor::indiscan::sensor::registryitem::RegistryItemLookups::build();
    // Usage errors and internal errors both end with status 1. The stream tells them apart: the
    // usage block goes to standard error, the internal error line to standard output.
    zelvor::common::ProgramOutcomeStyle style;
    style.printUsage = printUsage;
    style.usageExitStatus = 1;
    style.logUsageErrors = true;
    // The agent reads standard output line by line: an error text stays one line.
    style.internalErrorText = IndicatorResult::formatResult;
    // Whatever the command built is released before its error is reported.
    return zelvor::common::run_program([&] { return run(argc, argv); }, style);
}
