/*
 * Loads, changes, saves and prints the progress record of an action, and tells whether the process
 * named in it is still at work. A writer constructs the object, which takes the lock and reads the
 * record, then sets values in memory and calls write(); nothing reaches the disk before that.
 * Readers either construct the object and call emitTo(), or use the free parse functions on a
 * record read without the lock. That works because write() swaps in a complete new file. A process
 * is known by its id together with its start time, since ids are used again.
 */
#include "actions/ActionProgress.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <ostream>
#include <sstream>

#include "Encodings.hpp"
#include "Exception.hpp"
#include "FileLock.hpp"
#include "FileSizeLimit.hpp"
#include "Logging.hpp"
#include "QueueFiles.hpp"
#include "actions/ActionDirectories.hpp"
#include "actions/JsonValues.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace action {

namespace {

// These two keys are shared by write() and their readers. The other keys are spelled out in both
// places, and a change to one side must be made on the other.
const char* const kPidStartTimeKey = "pid_start_time";
const char* const kFilesToRemoveKey = "files_to_remove";

}  // namespace

// The initial values are what a missing record stands for: not complete, no process, no lines.
// Both lists start out empty rather than null, and the code below dereferences them without a
// test.
ActionProgress::ActionProgress(const std::string& file, bool holdLock)
    : _file(file),
      _results(boost::make_shared<Lines>()),
      _complete(false),
      _pid(0),
      _pidStartTime(0),
      _filesToRemove(boost::make_shared<Lines>()) {
    const fs::path path(file);
    // A bare file name has no parent path; its directory is the current one.
    const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
    boost::system::error_code ec;
    if (fs::is_directory(directory, ec)) {
        const fs::path lockPath = directory / ActionDirectories::kLockFile;
        LOG_TRACE("Progress lock file: " << lockPath.string());
        boost::shared_ptr<pln::FileLock> lock = createLock(lockPath);
        lock->lock();
        if (holdLock) {
            _lock = lock;
            LOG_DEBUG("Acquired progress lock and will hold it");
        } else {
            // Without holdLock the lock is given up before the record is read below. Taking it
            // still lets a holder's change finish first, and a later writer replaces the file
            // whole, so the read does not meet half a record.
            lock.reset();
            LOG_DEBUG("Acquired progress lock but will not hold it");
        }
    }
    if (fs::exists(path, ec)) {
        Poco::JSON::Object::Ptr record = tryParseProgressFile(file);
        if (!record) {
            // One failed read is tried again before the constructor gives up. Going on with the
            // initial values instead would let the next write() replace the existing record with
            // an almost empty one.
            record = tryParseProgressFile(file);
        }
        if (!record) {
            throw common::Exception("Fatal error. Failed to parse progress file");
        }
        // These readers throw on a bad value. The destructor does not run then, but the members
        // already built are destroyed, _lock among them, so a held lock is not left behind.
        _pid = parseProgressPid(*record);
        _complete = parseProgressComplete(*record);
        _results = parseProgressResults(*record);
        _progress = parseProgressProgress(*record);
        _pidStartTime = parseProgressPidStartTime(*record);
        _filesToRemove = parseProgressFilesToRemove(*record);
    }
}

ActionProgress::~ActionProgress() {
    if (_lock) {
        _lock.reset();  // closing its file gives the lock up
        LOG_DEBUG("Progress lock released");
    }
}

// A null list becomes an empty one, which keeps _results fit to dereference. The list is shared
// with the caller, not copied: a later fail() may append to the caller's own list.
void ActionProgress::resultsIs(const Lines::Ptr& lines) {
    _results = lines ? lines : boost::make_shared<Lines>();
}

void ActionProgress::setCurrentPid() {
    _pid = currentProcessId();
    // May be 0 when the start time cannot be told; write() then leaves the key out and
    // processRuns() goes by the id alone.
    _pidStartTime = processStartTime(_pid);
}

void ActionProgress::filesToRemoveIs(const Lines::Ptr& names) {
    _filesToRemove = names ? names : boost::make_shared<Lines>();
}

// Changes only the object, so write() must follow for others to see it. With no lines, the message
// "disk full" gives the single line "_E():disk full"; with lines already there, they are kept, the
// message is dropped and only the flag changes.
void ActionProgress::fail(const std::string& message) {
    if (_complete) {
        return;
    }
    _complete = true;
    if (_results->empty()) {
        _results->push_back("_E():" + message);
    }
}

void ActionProgress::write() {
    // Keys come out in alphabetical order: the object keeps them sorted.
    Poco::JSON::Object record;
    // 0 stands for no process. The key is then left out, and parseProgressPid() turns its absence
    // back into 0.
    if (_pid != 0) {
        LOG_TRACE("Pid is set to " << _pid << " in progress");
        record.set("pid", _pid);
        // Beside the id: a process given the same id later is another one.
        if (_pidStartTime != 0) {
            record.set(kPidStartTimeKey, _pidStartTime);
        }
    } else {
        LOG_TRACE("Pid is still not set");
    }
    // Left out when empty; the reader gives an empty list for the missing key.
    if (!_filesToRemove->empty()) {
        Poco::JSON::Array::Ptr names = new Poco::JSON::Array;
        for (const std::string& name : *_filesToRemove) {
            names->add(common::utf8_or_latin1(name));
        }
        record.set(kFilesToRemoveKey, names);
    }
    record.set("is_complete", _complete);
    Poco::JSON::Array::Ptr lines = new Poco::JSON::Array;
    // The JSON reader refuses a record holding bytes that are not UTF-8 (a
    // hit on a file whose name is not): such bytes go as Latin-1 characters.
    for (const std::string& line : *_results) {
        lines->add(common::utf8_or_latin1(line));
    }
    record.set("results", lines);
    record.set("progress", common::utf8_or_latin1(_progress));

    std::ostringstream text;
    record.stringify(text);
    LOG_DEBUG("Writing progress to " << _file);
    // A new file renamed over the old one: a crash or a full disk during the
    // write leaves the previous record whole. A record beyond the file-size
    // limit fails as an error the action records, instead of ending it.
    const common::FileSizeLimitFailsWrites sizeLimit;
    // The limit object above must live until this call returns, so it is a named local and not a
    // temporary.
    pln::replace_file_atomically(_file, text.str());
}

// The order of the tests matters. Completion comes first because a process that finished its work
// is normally gone, and its results must not be reported as an abort. An incomplete record with a
// pid that no longer runs gives the "_E()" line, even if it holds progress text or results.
// Without a pid nothing can be checked, so the progress text, or its absence, is reported.
void ActionProgress::emitTo(std::ostream& out) const {
    if (_complete) {
        // Lines go out as stored, with no prefix added; a complete record without lines prints
        // nothing.
        for (const std::string& line : *_results) {
            out << line << '\n';
        }
    } else if (_pid != 0 && !processRuns(_pid, _pidStartTime)) {
        LOG_INFO("process " << _pid << " not found so assuming it must have aborted");
        out << "_E(): Process not found. Evaluation may have terminated abnormally\n";
    } else if (_progress.empty()) {
        out << "_P():No progress found.\n";
    } else {
        out << "_P():" << _progress << '\n';
    }
    out.flush();
}

boost::shared_ptr<pln::FileLock> createLock(const fs::path& lockPath) {
    boost::system::error_code ec;
    // symlink_status does not follow links, so a link to nowhere counts as existing and is turned
    // down by the regular-file check below.
    if (!fs::exists(fs::symlink_status(lockPath, ec))) {
        LOG_DEBUG("Lock file doesn't exist yet. Attempting to create it at: " << lockPath.string());
        // Never through a link, never over a file that appeared meanwhile.
        if (!pln::create_lock_file(lockPath) && !fs::exists(fs::symlink_status(lockPath, ec))) {
            throw common::Exception("Unexpected error initializing lock file");
        }
    }
    // Whoever could put a link here could make the lock open some other file.
    if (!fs::is_regular_file(fs::symlink_status(lockPath, ec))) {
        throw common::Exception("Lock file is not a regular file: " + lockPath.string());
    }
    return boost::make_shared<pln::FileLock>(lockPath);
}

Poco::JSON::Object::Ptr tryParseProgressFile(const std::string& path) {
    try {
        // Only common::Exception becomes a null record; an exception of another type passes on to
        // the caller.
        return readJsonObjectFile(path);
    } catch (const common::Exception& e) {
        LOG_WARN("Failed to parse progress file. Error=" << e.what());
        return Poco::JSON::Object::Ptr();
    }
}

bool processRuns(uint32_t pid, uint64_t startTime) {
    if (!processExists(pid)) {
        return false;
    }
    // With a recorded start of 5000, a process that now reports 5000 is the same one, and one that
    // reports 7300 has merely been given its id. If either time is 0 there is nothing to compare,
    // now is 0, and the existing id is enough.
    const uint64_t now = startTime != 0 ? processStartTime(pid) : 0;
    return now == 0 || now == startTime;
}

bool recordedProcessRuns(const fs::path& progressFile) {
    boost::system::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(progressFile, ec))) {
        return false;
    }
    const Poco::JSON::Object::Ptr record = tryParseProgressFile(progressFile.string());
    return record && recordedProcessRuns(*record);
}

bool recordedProcessRuns(const Poco::JSON::Object& record) {
    try {
        // Completion is tested before the process: a complete record gives false even while its
        // process is still ending.
        if (parseProgressComplete(record)) {
            return false;
        }
        const uint32_t pid = parseProgressPid(record);
        return pid != 0 && processRuns(pid, parseProgressPidStartTime(record));
    } catch (const std::exception&) {
        // A record with a bad value counts as not running, so a caller such as removeLeftovers()
        // goes on as if the action had ended.
        return false;
    }
}

namespace {

// A key of the record: the given value when absent, nullError when null,
// badError when the conversion fails.
template <typename T>
T readRecordKey(const Poco::JSON::Object& record, const std::string& key, T absentValue,
                const char* nullError, const char* badError,
                T (*convert)(const Poco::Dynamic::Var&)) {
    if (!record.has(key)) {
        return absentValue;
    }
    const Poco::Dynamic::Var value = record.get(key);
    // A key present with null is an error of its own, not an absent key: for "pid", absence gives
    // 0, null gives "Invalid pid specified", and a value that does not convert gives "Invalid pid
    // found".
    if (value.isEmpty()) {
        throw common::Exception(nullError);
    }
    try {
        return convert(value);
    } catch (const std::exception&) {
        // Whatever the converter threw is replaced, so callers have to handle only
        // common::Exception.
        throw common::Exception(badError);
    }
}

}  // namespace

uint32_t parseProgressPid(const Poco::JSON::Object& record) {
    return readRecordKey<uint32_t>(record, "pid", 0, "Invalid pid specified", "Invalid pid found",
                                   toUInt32);
}

bool parseProgressComplete(const Poco::JSON::Object& record) {
    // Without the flag the action counts as unfinished, so its process decides whether it is still
    // at work.
    return readRecordKey<bool>(record, "is_complete", false, "Invalid completion flag specified",
                               "Invalid completion flag found", toBool);
}

ActionProgress::Lines::Ptr parseProgressResults(const Poco::JSON::Object& record) {
    const ActionProgress::Lines::Ptr lines = boost::make_shared<ActionProgress::Lines>();
    // Here null is taken like a missing key, unlike in readRecordKey().
    if (isAbsentOrNull(record, "results")) {
        return lines;
    }
    // getArray gives null when the value is of another type, for example a single string.
    const Poco::JSON::Array::Ptr array = record.getArray("results");
    if (!array) {
        throw common::Exception("Invalid results found");
    }
    try {
        for (size_t i = 0; i < array->size(); ++i) {
            // convert also accepts simple values that are not strings: a number 7 becomes the line
            // "7".
            lines->push_back(array->get(i).convert<std::string>());
        }
    } catch (const std::exception&) {
        throw common::Exception("Invalid results found");
    }
    return lines;
}

std::string parseProgressProgress(const Poco::JSON::Object& record) {
    return readRecordKey<std::string>(record, "progress", std::string(),
                                      "Invalid progress specified", "Invalid progress found",
                                      toText);
}

// The 0 for a missing key is the value processRuns() takes as no start time recorded.
uint64_t parseProgressPidStartTime(const Poco::JSON::Object& record) {
    if (isAbsentOrNull(record, kPidStartTimeKey)) {
        return 0;
    }
    try {
        return toWholeUInt64(record.get(kPidStartTimeKey));
    } catch (const std::exception&) {
        throw common::Exception("Invalid pid start time found");
    }
}

ActionProgress::Lines::Ptr parseProgressFilesToRemove(const Poco::JSON::Object& record) {
    const ActionProgress::Lines::Ptr names = boost::make_shared<ActionProgress::Lines>();
    if (isAbsentOrNull(record, kFilesToRemoveKey)) {
        return names;
    }
    const Poco::JSON::Array::Ptr array = record.getArray(kFilesToRemoveKey);
    if (!array) {
        throw common::Exception("Invalid files to remove found");
    }
    try {
        for (size_t i = 0; i < array->size(); ++i) {
            names->push_back(toText(array->get(i)));
        }
    } catch (const std::exception&) {
        // One bad entry rejects the whole list; the names read before it are not returned.
        throw common::Exception("Invalid files to remove found");
    }
    return names;
}

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
