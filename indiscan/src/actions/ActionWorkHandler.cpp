#include "actions/ActionWorkHandler.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <indiscan/OpenIocIndicator.hpp>

#include "Exception.hpp"
#include "FileCopy.hpp"
#include "Logging.hpp"
#include "TempFile.hpp"
#include "actions/ActionDirectories.hpp"
#include "actions/YaraActionHandler.hpp"
#include "input/FileNames.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace action {

ActionWorkHandler::~ActionWorkHandler() = default;

fs::path ActionWorkHandler::actionsDirectory() {
    return ActionDirectories::actions();
}

fs::path ActionWorkHandler::detectionDirectory(uint32_t detectionId) {
    return ActionDirectories::detection(detectionId);
}

ActionProgress::Ptr ActionWorkHandler::progress(uint32_t detectionId) {
    return ActionDirectories::progress(detectionId);
}

ActionWorkHandler::Ptr ActionWorkHandler::lookup(ActionWorkType type) {
    if (type == ActionWorkType_Yara) {
        return boost::make_shared<YaraActionHandler>();
    }
    throw common::Exception("Action Type " + std::to_string(static_cast<int>(type)) +
                            " is not implemented");
}

fs::path ActionWorkHandler::listedFileIn(const fs::path& directory, const std::string& name) {
    if (!sensor::isPlainFileName(name)) {
        throw common::Exception("Invalid file list specified");
    }
    return directory / name;
}

void ActionWorkHandler::removeListedFiles(const fs::path& directory,
                                          const ActionWork::Names& names) {
    for (const std::string& name : names) {
        try {
            const fs::path path = listedFileIn(directory, name);
            // The link itself, never what it names.
            if (fs::exists(fs::symlink_status(path))) {
                LOG_DEBUG("Removing: " << path.string());
                fs::remove(path);
            }
        } catch (const std::exception& e) {
            LOG_WARN("Non-fatal error deleting yara file: " << e.what());
        }
    }
}

void ActionWorkHandler::createWithFirstRecord(const fs::path& directory, const ActionWork& work) {
    // Made under a name of its own and renamed once the record is in it: no
    // reader finds the directory without a record, and a run that ends before
    // leaves the detection free to run.
    fs::create_directories(directory.parent_path());
    const fs::path prepared = directory.parent_path() / ("." + directory.filename().string() + "." +
                                                         common::TempFile::randomPart());
    if (!fs::create_directory(prepared)) {
        throw common::Exception("Failed to create execution directory");
    }
    try {
        {
            ActionProgress record((prepared / ActionDirectories::kProgressFile).string(),
                                  /*holdLock=*/true);
            record.progressIs("Starting");
            record.setCurrentPid();
            // The copies of the rule files go with the action, however it ends.
            if (work.deleteFiles()) {
                record.filesToRemoveIs(work.files());
            }
            record.write();
        }
        boost::system::error_code ec;
        // Never over a directory of another run: one that holds its record is
        // not empty, and a directory that is not empty is not replaced.
        fs::rename(prepared, directory, ec);
        if (ec) {
            throw common::Exception("Failed to create execution directory");
        }
    } catch (...) {
        boost::system::error_code ignored;
        fs::remove_all(prepared, ignored);
        throw;
    }
}

void ActionWorkHandler::initialize(const std::string& sourceDir, const ActionWork& work,
                                   std::string& execDir) {
    const ActionWork::Names::Ptr files = work.files();
    // Every name is checked before anything is created, copied or removed.
    if (files) {
        for (const std::string& name : *files) {
            listedFileIn(sourceDir, name);
        }
    }

    const fs::path directory = detectionDirectory(work.detectionId());
    execDir = directory.string();
    if (fs::exists(fs::symlink_status(directory))) {
        LOG_WARN("Directory " << execDir << " already exists.");
        throw common::Exception("Detection appears to have already been run before");
    }
    createWithFirstRecord(directory, work);
    LOG_DEBUG("Created: " << execDir);

    for (fs::directory_iterator it(sourceDir), end; it != end; ++it) {
        // A link is not copied: what it names may lie outside the directory.
        if (!fs::is_regular_file(it->symlink_status())) {
            continue;
        }
        LOG_DEBUG("Copying action file: " << it->path().string());
        common::copy_to_new_file(it->path(), directory / it->path().filename());
    }

    if (work.deleteFiles() && files) {
        LOG_DEBUG("Attempting to delete any sensitive files now that copy is complete");
        removeListedFiles(sourceDir, *files);
    }
}

void ActionWorkHandler::execute(const std::string& execDir, const ActionWork& work) {
    try {
        executeInternal(execDir, work);
    } catch (const std::exception& e) {
        LOG_ERROR("Caught exception on executeInternal. Writing fatal error to progress. Error="
                  << e.what());
        const ActionProgress::Ptr record = progress(work.detectionId());
        // One result line, whatever the error's text holds.
        record->fail(sensor::IndicatorResult::formatResult(std::string("Caught execution error: ") +
                                                           e.what()));
        record->progressIs("failed");
        record->write();
    }
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
