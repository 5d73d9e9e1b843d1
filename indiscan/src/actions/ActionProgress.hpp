#pragma once

#include <Poco/SharedPtr.h>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "Containers.hpp"

namespace Poco {
namespace JSON {
class Object;
}
}  // namespace Poco

namespace zelvor {
namespace pln {
class FileLock;
}

namespace indiscan {
namespace action {

// The progress record of one action ("progress.json" in its directory),
// read when the object is made and written back by write(). The record's
// lock (".lock" beside it) is taken first and, with holdLock, kept until
// the object goes, so one read-modify-write or read-and-print is one unit
// across processes. Without the action's directory there is no lock, no
// record and nothing is created.
class ActionProgress {
public:
    typedef boost::shared_ptr<ActionProgress> Ptr;
    typedef common::Vector<std::string> Lines;

    ActionProgress(const std::string& file, bool holdLock);
    virtual ~ActionProgress();
    ActionProgress(const ActionProgress&) = delete;
    ActionProgress& operator=(const ActionProgress&) = delete;

    void progressIs(const std::string& text) { _progress = text; }
    void resultsIs(const Lines::Ptr& lines);
    void isCompleteIs(bool flag) { _complete = flag; }
    // The current process's id and start time.
    void setCurrentPid();
    // Files of the action's directory that must not outlast its process:
    // the end-of-run clean-up removes those that are still there once the
    // process is gone.
    void filesToRemoveIs(const Lines::Ptr& names);

    // Marks the record complete with "_E():" and the message as its only
    // line, unless it is complete already or holds lines.
    void fail(const std::string& message);

    // Replaces the record whole: a write cut short leaves the previous one.
    void write();

    // The result lines of the record, or the line its state gives.
    void emitTo(std::ostream& out) const;

    const std::string& progress() const { return _progress; }
    const Lines::Ptr& results() const { return _results; }
    bool isComplete() const { return _complete; }
    uint32_t pid() const { return _pid; }
    // 0 when not recorded.
    uint64_t pidStartTime() const { return _pidStartTime; }
    const Lines::Ptr& filesToRemove() const { return _filesToRemove; }

private:
    std::string _file;
    Lines::Ptr _results;
    bool _complete;
    uint32_t _pid;
    std::string _progress;
    boost::shared_ptr<pln::FileLock> _lock;
    uint64_t _pidStartTime;
    Lines::Ptr _filesToRemove;
};

// Whether the process still runs (also when it belongs to another user).
bool processExists(uint32_t pid);
uint32_t currentProcessId();
// When the process started, in the system's own units; 0 when that cannot
// be told (the process is gone, or the platform's table is not read here).
uint64_t processStartTime(uint32_t pid);
// Whether the process recorded with that start time still runs: a later
// process given the same id started at another time. Without a start time
// (an older record, or none to be read) the id alone decides.
bool processRuns(uint32_t pid, uint64_t startTime);

// The lock of a record, its file made (mode 0600, never through a link)
// when missing; opened, not yet taken.
boost::shared_ptr<pln::FileLock> createLock(const boost::filesystem::path& lockPath);

// The record's JSON object, or null (logged) when it cannot be read or parsed.
Poco::SharedPtr<Poco::JSON::Object> tryParseProgressFile(const std::string& path);

// Whether the record is not complete and names a process that still runs,
// so its action is still at work. Reads without the lock, which a record
// replaced whole allows, and so never waits; no readable record gives false.
bool recordedProcessRuns(const boost::filesystem::path& progressFile);
bool recordedProcessRuns(const Poco::JSON::Object& record);

// The key readers of a record; each throws common::Exception for a bad value.
uint32_t parseProgressPid(const Poco::JSON::Object& record);
bool parseProgressComplete(const Poco::JSON::Object& record);
ActionProgress::Lines::Ptr parseProgressResults(const Poco::JSON::Object& record);
std::string parseProgressProgress(const Poco::JSON::Object& record);
// Keys older records lack: 0 and no names when absent (or null).
uint64_t parseProgressPidStartTime(const Poco::JSON::Object& record);
ActionProgress::Lines::Ptr parseProgressFilesToRemove(const Poco::JSON::Object& record);

}  // namespace action
}  // namespace indiscan
}  // namespace zelvor
