/*
 * Turns Drosk's command line into Settings and carries them out. drosk_main wraps run, which
 * installs the signal handlers, parses, cleans up old capture files and then calls go, whose
 * result becomes the exit status. Parsing reports what it cannot accept by throwing, so a bad
 * command line ends the run before any file is touched or any command started. run_program deals
 * with the exceptions, using printUsage for usage errors.
 */
#include "DroskProgram.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/program_options.hpp>
#include <iostream>

#include "CommandLine.hpp"
#include "CommandLineExceptions.hpp"
#include "Conversions.hpp"
#include "Drosk.hpp"
#include "Logging.hpp"
#include "ProgramOutcome.hpp"
#include "Version.hpp"

namespace fs = boost::filesystem;
namespace po = boost::program_options;

namespace zelvor {
namespace dsk {

namespace {

// In seconds. The option's help text in parseCommandLine names the same number and has to change
// with it.
const unsigned int kDefaultTimeLimit = 120;

// command stays null until a "--" is seen. A target left unset means that stream is not captured
// and goes straight to Drosk's own.
struct Settings {
    common::Vector<std::string>::Ptr command;
    unsigned int timeLimit = kDefaultTimeLimit;
    boost::optional<fs::path> stdoutTarget;
    boost::optional<fs::path> stderrTarget;
};

// Options before the first "--"; the command is what follows the last one.
void splitArguments(int argc, char* argv[], std::vector<std::string>& options,
                    common::Vector<std::string>::Ptr& command) {
    // Each marker starts a new, empty command: "--timeout 5 -- a -- echo b" gives the options
    // "--timeout", "5" and the command "echo", "b", and "a" is dropped.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            command = boost::make_shared<common::Vector<std::string>>();
        } else if (command) {
            command->push_back(argument);
        } else {
            options.push_back(argument);
        }
    }
}

unsigned int timeLimitFrom(const std::string& text) {
    // The option parser would take "-1" as 4294967295 seconds.
    if (text.empty() || text.find('-') != std::string::npos) {
        throw common::UsageException("Invalid timeout: " + text);
    }
    // A number that does not convert, such as "ten" or "4294967296", becomes a usage error here
    // instead of an internal one. "0" is accepted and ends the command at once.
    try {
        return common::string_to_uint(text);
    } catch (const common::Exception&) {
        throw common::UsageException("Invalid timeout: " + text);
    }
}

boost::optional<fs::path> targetFrom(const po::variables_map& values, const std::string& option,
                                     const std::string& stream) {
    if (!values.count(option)) {
        return boost::none;
    }
    const std::string value = values[option].as<std::string>();
    // Made absolute first, because a bare "out.txt" has an empty parent path, which would fail the
    // directory check below.
    const fs::path target = fs::absolute(value);
    // Checked before the command starts, so a mistyped directory does not cost a whole run.
    if (!fs::is_directory(target.parent_path())) {
        throw common::UsageException("Directory for " + stream + " doesn't exist: " + value);
    }
    return target;
}

Settings parseCommandLine(int argc, char* argv[]) {
    po::options_description options("options");
    options.add_options()("help", "Show Usage")("version", "Show version and exit")(
        "timeout", po::value<std::string>(), "Timeout (in seconds). Default is 120.")(
        "loglevel", po::value<std::string>(), "Enable logging at level")(
        "stdout-to", po::value<std::string>(), "Send stdout to")(
        "stderr-to", po::value<std::string>(), "Send stderr to")(
        "exec", po::value<std::vector<std::string>>(), "The execution command");

    Settings settings;
    std::vector<std::string> optionArguments;
    splitArguments(argc, argv, optionArguments, settings.command);
    const po::variables_map values = common::read_options(optionArguments, options);
    if (values.count("timeout")) {
        settings.timeLimit = timeLimitFrom(values["timeout"].as<std::string>());
    }
    // Help and version come before the check for a command, so neither needs one. Help wins when
    // both are given, but an invalid timeout is reported ahead of either.
    if (values.count("help")) {
        throw common::UsageException("Help requested");
    }
    if (values.count("version")) {
        throw common::VersionRequested();
    }

    common::setup_stderr_logging(common::logging_level_option(values));

    // Null means there was no marker, empty means nothing followed the last one.
    if (!settings.command || settings.command->empty()) {
        throw common::UsageException("No command to execute given");
    }
    settings.stdoutTarget = targetFrom(values, "stdout-to", "stdout");
    settings.stderrTarget = targetFrom(values, "stderr-to", "stderr");
    return settings;
}

// Written to standard error, which leaves standard output empty. The UsageErrors test compares the
// whole text, so the two must change together.
void printUsage(const std::string& message) {
    std::cerr
        << "Zelvor Execution Wrapper (provided by Zelvor Indiscan version " << kVersion << ")\n"
        << "\n"
        << "Usage Error: " << message << "\n"
        << "\n"
        << "Usage Drosk [exec wrapper options] -- <command and args>\n"
        << "  exec wrapper options: \n"
        << "    [--loglevel] <level> Enable and set logging (via stderr) to level: "
           "error,warn,info,debug,trace\n"
        << "    [--timeout] <secs>: Timeout (in seconds). The process will abort if this value is "
           "reached\n"
        << "    [--stdout-to] <filename>: Redirect stdout to a file. (see more on redirectio "
           "below)\n"
        << "    [--stderr-to] <filename>: Redirect stderr to a file.\n"
        << "    [--version] show version and exit\n"
        << "    [--help]: Show Usage\n"
        << "\n"
        << " The -- (end of options) marker is required, and anything that trails will be passed "
           "as the command to execute.\n"
        << "\n"
        << "Errors:\n"
        << "  When an error is encountered, you can expect the following exit codes.\n"
        << "  1: General Error\n"
        << "  2: An internal assertion was hit (highly unexpected)\n"
        << "  3: A SIGTERM or SIGINT was caught and handled.\n"
        << "  10: The specified timeout was reached\n"
        << "\n"
        << "A note about invocation and redirection:\n"
        << "  The intent of this utility is to allow a user to invoke the same command as they "
           "would without it. \n"
        << "  It is important to remember that process spawning does not inherently support shell "
           "concepts like pipe and \n"
        << "  and redirection. If you require these concepts, you will still need to prefix with "
           "cmd/bash/sh/etc when running \n"
        << "  programatically, but obviously not when invoking in a shell.\n"
        << "  Also, although this tool will handle necessary quoting internally to invoke the "
           "desired command, you must still \n"
        << "  quote according your shell's rules if you are invoking this tool via a shell and not "
           "programatically.\n"
        << "\n"
        << "  To aid in stdout/stderr redirection, there are options provided, although they are "
           "not required.\n"
        << std::flush;
}

int run(int argc, char* argv[]) {
    // Installed first, so that an early signal is remembered in the flag and acted on once go
    // polls the child.
    install_kill_handlers();
    const Settings settings = parseCommandLine(argc, argv);
    // Has to come before go, while this run has no capture files of its own.
    cleanupOldTempFiles();
    return go(settings.command, settings.timeLimit, settings.stdoutTarget, settings.stderrTarget);
}

}  // namespace

int drosk_main(int argc, char* argv[]) {
    common::ProgramOutcomeStyle style;
    style.printUsage = printUsage;
    // The same status as for an internal error, so only the output tells the two apart.
    style.usageExitStatus = 1;
    return common::run_program([&] { return run(argc, argv); }, style);
}

}  // namespace dsk
}  // namespace zelvor
