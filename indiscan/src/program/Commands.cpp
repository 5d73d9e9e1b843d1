#include "program/Commands.hpp"

#include <boost/assert.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <iostream>

#include "CommandLineExceptions.hpp"
#include "Conversions.hpp"
#include "Logging.hpp"
#include "Pellrin.hpp"
#include "TempFile.hpp"
#include "WorkingDirectoryRestore.hpp"
#include "ZelvorClient.hpp"
#include "actions/ActionDirectories.hpp"
#include "actions/ActionWork.hpp"
#include "actions/ActionWorkHandler.hpp"
#include "program/DocumentTypeHandlerManager.hpp"
#include "program/OldFileSweep.hpp"
#include "program/QuestionInfo.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace sensor {

using common::UsageException;

namespace {

const long kTempFileMaxAgeSeconds = 900;
const long kActionMaxAgeSeconds = 86400;

}  // namespace

ACommand::~ACommand() = default;

SensorCommand::SensorCommand(bool background, unsigned int selfKill, const std::string& workFile)
    : _background(background), _timeLimit(selfKill), _workFile(workFile) {
    if (_workFile.empty()) {
        throw UsageException("work file is required");
    }
    boost::system::error_code ec;
    const fs::file_status status = fs::status(_workFile, ec);
    if (!fs::exists(status)) {
        throw UsageException("No such file: " + workFile);
    }
    // A device, FIFO or socket is never the agent's work: reading it could
    // wait for ever, and removing it at the end would damage the system.
    if (!fs::is_regular_file(status)) {
        throw UsageException("Not a regular file: " + workFile);
    }
    LOG_DEBUG("Will use work defined in: " << workFile);

    if (_timeLimit == 0) {
        const char* inherited = std::getenv(pln::Pellrin::envVarChildKillSecs.c_str());
        if (inherited != nullptr) {
            try {
                _timeLimit = common::string_to_uint(inherited);
            } catch (const common::Exception&) {
                throw UsageException("Invalid self kill specified in environment");
            }
            // Two seconds are left to the job runner for collecting the output.
            if (_timeLimit > 2) {
                _timeLimit -= 2;
            }
            LOG_DEBUG("self-kill specified via PLN environment variable.");
        }
    } else {
        LOG_DEBUG("self kill specified on command line");
    }
    if (_timeLimit > kMaxSelfKillSeconds) {
        throw UsageException("Maximum execution may not exceed hard-coded maximum: " +
                             std::to_string(kMaxSelfKillSeconds));
    }
    if (_timeLimit != 0) {
        LOG_INFO("Maximum execution time will be " << _timeLimit << " seconds");
    }
}

SensorCommand::~SensorCommand() {
    // The agent's work file is consumed by every run that got this far.
    try {
        boost::system::error_code ec;
        // Only a regular file, or a link naming one, is the agent's work file.
        if (fs::is_regular_file(fs::status(_workFile, ec))) {
            LOG_DEBUG("Removing: " << _workFile.string());
            fs::remove(_workFile, ec);
        }
    } catch (...) {
    }
}

void SensorCommand::execute() {
    const QuestionInfo question(_workFile.string());
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    const DocumentTypeHandler::Ptr handler = handlers.lookup(question.documentType());
    const DocumentTypeHandler::ResultLines::Ptr lines = handler->evaluate(
        _background, _timeLimit, question.featuresInput(), question.indicatorInput());
    for (const std::string& line : *lines) {
        std::cout << line << std::endl;
    }
}

ActionCommand::ActionCommand(const std::string& workFile, bool background)
    : _workFile(workFile), _background(background) {
    if (_workFile.empty()) {
        throw UsageException("work file is required");
    }
}

void ActionCommand::execute() {
    // As the file library names it: the start directory's files are read
    // and copied through it.
    const std::string sourceDirectory = fs::current_path().string();
    LOG_DEBUG("Action Directory (based on cwd): " << sourceDirectory);
    const ZelvorClient::PathPtr installation = ZelvorClient::installationDir();
    BOOST_ASSERT_MSG(installation, "installationDir");
    LOG_DEBUG("Client Directory: " << installation->string());
    // The tools paths from here on are relative to the installation directory.
    const common::WorkingDirectoryRestore inInstallation(installation->string());

    // A relative name is read from the start directory, an absolute one as it stands.
    const fs::path workFile =
        _workFile.is_absolute() ? _workFile : fs::path(sourceDirectory) / _workFile;
    const action::ActionWorkFile work(workFile.string());
    const fs::path logFile = fs::path(sourceDirectory) /
                             (_background ? "Sarvik.background.log" : "Sarvik.foreground.log");
    common::setup_file_logging(work.logLevel(), logFile.string());
    LOG_INFO("Logging initialized");

    const action::ActionWorkHandler::Ptr handler = action::ActionWorkHandler::lookup(work.type());
    std::string executionDirectory;
    handler->initialize(sourceDirectory, work, executionDirectory);
    BOOST_ASSERT_MSG(!executionDirectory.empty(), "!executionDirectory.empty()");
    handler->execute(executionDirectory, work);
}

ActionProgressCommand::ActionProgressCommand(unsigned int id) : _id(id) {
    if (_id == 0) {
        throw UsageException("id is required");
    }
}

void ActionProgressCommand::execute() {
    // Held, and with it the record's lock, until the lines are out.
    const action::ActionProgress::Ptr progress = action::ActionDirectories::progress(_id);
    BOOST_ASSERT(progress);
    progress->emitTo(std::cout);
}

void cleanupOldTempFiles(const common::Clock::Ptr& clock) {
    static const SweepTexts kTexts = {
        "Left-over temp file is too old: ", "Temp file is not old enough to delete: ",
        "cleanup error. non fatal: "};
    remove_old_files(common::TempFile::defaultDirectory(), clock->now() - kTempFileMaxAgeSeconds,
                     kTexts);
}

void cleanupOldActionFiles(const common::Clock::Ptr& clock) {
    try {
        const std::time_t cutOff = clock->now() - kActionMaxAgeSeconds;
        const fs::path actions = action::ActionDirectories::actions();
        if (!fs::exists(actions)) {
            return;
        }
        for (fs::directory_iterator it(actions), end; it != end; ++it) {
            try {
                if (!fs::is_directory(it->symlink_status())) {
                    continue;
                }
                const fs::path& directory = it->path();
                bool qualifies = true;
                for (fs::directory_iterator entry(directory); entry != end; ++entry) {
                    if (fs::last_write_time(entry->path()) > cutOff) {
                        LOG_TRACE(
                            "File is too new to delete. Action directory will be "
                            "retained. Filename="
                            << entry->path().string());
                        qualifies = false;
                        break;
                    }
                }
                // However old its entries, an action whose process still runs
                // keeps its directory: a scan may take longer than a day.
                if (qualifies && action::recordedProcessRuns(
                                     directory / action::ActionDirectories::kProgressFile)) {
                    LOG_TRACE(
                        "Action is still running. Action directory will be retained. "
                        "Directory="
                        << directory.string());
                    qualifies = false;
                }
                if (qualifies) {
                    LOG_TRACE("Directory " << directory.string() << " qualifies for deletion");
                    fs::remove_all(directory);
                } else {
                    // Kept: but not the rule copies and temporary files of an
                    // action that has ended without removing them.
                    action::ActionDirectories::removeLeftovers(directory);
                }
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
