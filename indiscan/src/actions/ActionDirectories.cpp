/*
 * Builds the paths of the per-detection action directories, opens their records under lock, and
 * clears a directory once its action has ended. The clean-up takes no lock: it reads the record,
 * stops if the recorded process is still at work, and then deletes the files the record lists and
 * the temporary files it recognises by name. The record and the lock file stay.
 */
#include "actions/ActionDirectories.hpp"

#include <Poco/JSON/Object.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"
#include "input/FileNames.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace action {

namespace {

// The size test asks for at least one character between prefix and suffix and keeps the two from
// overlapping. ".progress.json.tmp" starts with ".progress.json." and ends with ".tmp", but they
// share a dot: its 18 characters are not more than 15 + 4, so it is no match.
bool isNamed(const std::string& name, const std::string& prefix, const std::string& suffix) {
    return name.size() > prefix.size() + suffix.size() &&
           boost::algorithm::starts_with(name, prefix) && boost::algorithm::ends_with(name, suffix);
}

// A temporary file of the action's own: a record being written, or a
// capture of its scanner.
bool isTemporary(const std::string& name) {
    return isNamed(name, std::string(".") + ActionDirectories::kProgressFile + ".", ".tmp") ||
           isNamed(name, common::Subprocess::TEMP_PREFIX, common::Subprocess::TEMP_SUFFIX);
}

void removeFile(const fs::path& path) {
    boost::system::error_code ec;
    // symlink_status looks at the entry itself, so links and directories are left alone. Errors go
    // to ec, and a file that cannot be removed is passed over.
    if (fs::is_regular_file(fs::symlink_status(path, ec)) && fs::remove(path, ec)) {
        LOG_DEBUG("Removed what an ended action left: " << path.string());
    }
}

}  // namespace

fs::path ActionDirectories::actions() {
    return common::InstallationPaths(fs::path()).actions();
}

fs::path ActionDirectories::detection(uint32_t detectionId) {
    return actions() / ("detection_" + std::to_string(detectionId));
}

ActionProgress::Ptr ActionDirectories::progress(uint32_t detectionId) {
    return boost::make_shared<ActionProgress>((detection(detectionId) / kProgressFile).string(),
                                              /*holdLock=*/true);
}

bool ActionDirectories::isActionsOwnName(const std::string& name) {
    for (const char* own : {kProgressFile, kLockFile, kTopFile}) {
        if (boost::algorithm::iequals(name, own)) {
            return true;
        }
    }
    return false;
}

void ActionDirectories::removeLeftovers(const fs::path& directory) {
    try {
        const fs::path recordFile = directory / kProgressFile;
        boost::system::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(recordFile, ec))) {
            return;
        }
        const Poco::JSON::Object::Ptr record = tryParseProgressFile(recordFile.string());
        if (!record || recordedProcessRuns(*record)) {
            return;
        }
        // A malformed list throws here, before anything is deleted, and the handler below then
        // leaves the whole directory as it is.
        const ActionProgress::Lines::Ptr names = parseProgressFilesToRemove(*record);
        for (const std::string& name : *names) {
            // The names come from a file: one like "../x" would lead out of the directory, and
            // "progress.json" or ".lock" would take away the record or its lock.
            if (sensor::isPlainFileName(name) && !isActionsOwnName(name)) {
                removeFile(directory / name);
            }
        }
        // A failure to open or advance the listing sets ec and ends the loop; removeFile has an ec
        // of its own, so a failed removal does not.
        for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
            if (isTemporary(it->path().filename().string())) {
                removeFile(it->path());
            }
        }
    } catch (...) {
        // Left for the next run, or for the removal of the whole directory.
    }
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
