/*
 * Turns an action's JSON work file into a checked, typed object that the handlers can read without
 * touching JSON again. The constructor of ActionWorkFile loads the file, then passes the same
 * object to one reader per key and stores what each returns. Readers hold no state and share one
 * pattern: a missing optional key yields a default or a null pointer, while a value that can't be
 * used throws. Since everything happens in the constructor, a bad work file never produces a
 * half-filled object. Null and empty differ for lists: null means the key was not given, an empty
 * list means it was given with no entries.
 */
#include "actions/ActionWork.hpp"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "Exception.hpp"
#include "actions/ActionDirectories.hpp"
#include "actions/JsonValues.hpp"
#include "input/FileNames.hpp"

namespace zelvor {
namespace indiscan {
namespace action {

namespace {

// The elements of an array as texts; an element that is no text fails with
// the JSON library's error.
ActionWork::Names::Ptr namesOf(const Poco::JSON::Array& array, const char* traceText) {
    const ActionWork::Names::Ptr names = boost::make_shared<ActionWork::Names>();
    for (size_t i = 0; i < array.size(); ++i) {
        // Order and duplicates are kept, so ["a", "b", "a"] gives three entries.
        const std::string name = array.get(i).convert<std::string>();
        LOG_TRACE(traceText << name);
        names->push_back(name);
    }
    return names;
}

Poco::JSON::Object::Ptr readWork(const std::string& path) {
    try {
        return readJsonObjectFile(path);
    } catch (const common::Exception& e) {
        // Only common::Exception gets this prefix; an exception of another type leaves with its
        // own text.
        throw common::Exception(std::string("Failed to parse work file. Error=") + e.what());
    }
}

}  // namespace

// A new target asks for nothing: the path is empty, so isPath() is false, and live files are off
// until parseYaraTarget sets them.
YaraTargetWork::YaraTargetWork() : _liveFiles(false) {}
YaraTargetWork::~YaraTargetWork() = default;
ActionWork::~ActionWork() = default;

// These values only keep the plain members defined until the body overwrites them from the work
// file.
ActionWorkFile::ActionWorkFile(const std::string& path)
    : _detectionId(0),
      _type(ActionWorkType_Yara),
      _path(path),
      _logLevel(common::LOGGING_OFF),
      _maxRunSecs(kDefaultMaxRunSecs),
      _deleteFiles(true) {
    // With an error code, exists() returns false instead of throwing when the lookup itself fails,
    // so that case is reported as a missing file too.
    boost::system::error_code ec;
    if (!boost::filesystem::exists(_path, ec)) {
        throw common::Exception("No such file: " + _path);
    }
    const Poco::JSON::Object::Ptr work = readWork(_path);
    // In this order, so the first bad key in it is the one reported.
    _type = parseActionType(*work);
    _detectionId = parseDetectionId(*work);
    _files = parseOptionalFiles(*work);
    _rules = parseOptionalRules(*work);
    _logLevel = parseLogLevel(*work);
    _yaraTarget = parseYaraTarget(*work);
    _maxRunSecs = parseMaxRunSecs(*work);
    // Deleting is the default: a work file that must keep its files has to say so.
    _deleteFiles = parseDeleteFiles(*work, true);
    // An explicit 0 would otherwise reach the handlers as the limit. So 0 becomes 600, while 30
    // stays 30.
    if (_maxRunSecs == 0) {
        _maxRunSecs = kDefaultMaxRunSecs;
    }
}

ActionWorkType parseActionType(const Poco::JSON::Object& work) {
    if (!work.has("type")) {
        throw common::Exception("Expected work to give a type");
    }
    std::string text;
    try {
        text = toText(work.get("type"));
    } catch (const std::exception&) {
        throw common::Exception("Invalid action type specified");
    }
    LOG_TRACE("Action Type: " << text);
    // Case is ignored, so "YARA" and "Yara" are both accepted.
    if (boost::algorithm::to_lower_copy(text) != "yara") {
        throw common::Exception("Invalid action type specified");
    }
    return ActionWorkType_Yara;
}

uint32_t parseDetectionId(const Poco::JSON::Object& work) {
    if (!work.has("detection_id")) {
        throw common::Exception("Expected work to give a detection id");
    }
    uint32_t id = 0;
    try {
        // Conversion errors of any standard type, the JSON library's included, are replaced below
        // by one fixed text.
        id = toWholeUInt32(work.get("detection_id"));
    } catch (const std::exception&) {
        throw common::Exception("Invalid detection id specified");
    }
    // 0 names no action: its progress could never be asked for.
    if (id == 0) {
        throw common::Exception("Invalid detection id specified");
    }
    LOG_TRACE("Detection Id: " << id);
    return id;
}

ActionWork::Names::Ptr parseOptionalFiles(const Poco::JSON::Object& work) {
    if (isAbsentOrNull(work, "files")) {
        return ActionWork::Names::Ptr();
    }
    const Poco::JSON::Array::Ptr list = work.getArray("files");
    // getArray() gives a null pointer, not an exception, when the value is no array, so this must
    // be tested before the list is dereferenced.
    if (!list) {
        throw common::Exception("Invalid file list specified");
    }
    const ActionWork::Names::Ptr names = namesOf(*list, "Found file: ");
    // The names are joined to the start and action directories and written
    // into the top rule file between double quotes: only plain names can do
    // that without leaving those directories or breaking the line. Nor may
    // one stand for the action's own record, lock or top file, which the
    // action would then compile or remove.
    for (const std::string& name : *names) {
        // One bad name rejects the whole list; no shortened list is returned.
        if (!sensor::isPlainFileName(name) || ActionDirectories::isActionsOwnName(name)) {
            throw common::Exception("Invalid file list specified");
        }
    }
    return names;
}

// Returns the texts as read; null tells the caller that the key was absent, which an empty list
// does not.
ActionWork::Names::Ptr parseOptionalRules(const Poco::JSON::Object& work) {
    if (isAbsentOrNull(work, "rules")) {
        return ActionWork::Names::Ptr();
    }
    const Poco::JSON::Array::Ptr list = work.getArray("rules");
    if (!list) {
        throw common::Exception("Invalid rule list specified");
    }
    return namesOf(*list, "Found rule: ");
}

common::_LoggingLevel parseLogLevel(const Poco::JSON::Object& work) {
    if (isAbsentOrNull(work, "loglevel")) {
        return common::LOGGING_OFF;
    }
    std::string word;
    try {
        word = toText(work.get("loglevel"));
    } catch (const std::exception&) {
        throw common::Exception("Invalid log level specified");
    }
    LOG_TRACE("File Log Level: " << word);
    common::_LoggingLevel level = common::LOGGING_OFF;
    // The level comes back through the second argument and counts only when the call returns true.
    if (!common::logging_level_from_word(word, level)) {
        throw common::Exception("Unknown log level: " + word);
    }
    return level;
}

// Null is returned only if the key itself is absent or null. An empty object {} gives a non-null
// target with no path and no live files, so callers must test isPath() and isLiveFiles() as well
// as the pointer.
YaraTargetWork::Ptr parseYaraTarget(const Poco::JSON::Object& work) {
    if (isAbsentOrNull(work, "yara_target")) {
        return YaraTargetWork::Ptr();
    }
    LOG_TRACE("work has yara target");
    // Not an object: the JSON library's error.
    const Poco::JSON::Object::Ptr target =
        work.get("yara_target").extract<Poco::JSON::Object::Ptr>();
    const YaraTargetWork::Ptr result = boost::make_shared<YaraTargetWork>();
    if (!isAbsentOrNull(*target, "path")) {
        LOG_TRACE("yara target has path");
        // The path is itself an object, as in {"path": {"name": "/tmp"}}. A bare string here fails
        // in extract(), outside the try below, so the JSON library's error is what leaves.
        const Poco::JSON::Object::Ptr path = target->get("path").extract<Poco::JSON::Object::Ptr>();
        if (!isAbsentOrNull(*path, "name")) {
            LOG_TRACE("yara target path has a name");
            try {
                // An empty name is stored without error but leaves isPath() false, as if no path
                // had been given.
                result->path_nameIs(toText(path->get("name")));
            } catch (const std::exception&) {
                throw common::Exception("Illegal path name specified");
            }
        }
    }
    // Present at all asks for the live files, false included.
    if (!isAbsentOrNull(*target, "live_files")) {
        result->isLiveFilesIs(true);
    }
    return result;
}

unsigned int parseMaxRunSecs(const Poco::JSON::Object& work) {
    if (isAbsentOrNull(work, "max_run_secs")) {
        return ActionWorkFile::kDefaultMaxRunSecs;
    }
    unsigned int seconds = 0;
    try {
        // A 0 passes through here unchanged, so code calling this reader directly must handle it.
        seconds = toUInt32(work.get("max_run_secs"));
    } catch (const std::exception&) {
        throw common::Exception("Invalid max run specified");
    }
    LOG_TRACE("Max Run Secs: " << seconds);
    return seconds;
}

bool parseDeleteFiles(const Poco::JSON::Object& work, bool defaultValue) {
    if (isAbsentOrNull(work, "delete_files")) {
        return defaultValue;
    }
    bool flag = defaultValue;
    try {
        // A value that can't be read as a flag is an error, not a reason to use the default: with
        // the constructor's default of true, a mistyped value would delete files.
        flag = toBool(work.get("delete_files"));
    } catch (const std::exception&) {
        throw common::Exception("Invalid delete files flag specified");
    }
    LOG_TRACE("Delete files: " << flag);
    return flag;
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
