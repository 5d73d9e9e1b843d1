#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <queue>
#include <string>

#include "Clock.hpp"
#include "FileSortedByMTime.hpp"
#include "PellrinJob.hpp"
#include "PellrinJobResult.hpp"
#include "Subprocess.hpp"

namespace zelvor {
namespace pln {

// The job queue kept under a base directory: pending job files, stored
// results and two lock files through which separate processes coordinate.
// The exec lock lets one runner work at a time; the jobs lock guards every
// read, write and deletion under "Jobs" and is held only briefly. Each
// operation takes and gives up the locks it needs; the object holds nothing
// open between operations.
//
// A job id becomes part of file names and command lines, so it must be made
// of letters, digits, '.', '_' and '-' only and must not begin with '.';
// operations given another id throw zelvor::common::Exception.
class Pellrin {
public:
    typedef boost::shared_ptr<Pellrin> Ptr;

    static const std::string envVarChildKillSecs;  // "PLN_TIMEOUT_SECS"

    Pellrin(const std::string& baseDirectory, bool createDirectories,
            common::Clock::Ptr clock = common::Clock::system());

    // False when a job of that id is already pending (its file stays as it is).
    bool addPendingJob(std::string jobId, PellrinJob::Ptr job);
    // The stored result no older than maxAgeSeconds, or an empty pointer. An
    // older result that has also expired is deleted.
    PellrinJobResult::Ptr getResult(std::string jobId, unsigned int maxAgeSeconds);
    // Stores the result under the id, replacing an older one.
    void writeJobResult(const std::string& jobId, const PellrinJobResult::Ptr& result);
    // Runs the job now in this process, stores its result and returns it.
    // With a sink, the job's standard output is also handed to it as the job
    // writes it.
    PellrinJobResult::Ptr runJobInline(
        const std::string& jobId, const PellrinJob::Ptr& job,
        const common::Subprocess::OutputSink& sink = common::Subprocess::OutputSink());
    // Runs the job now and returns its result without storing it.
    PellrinJobResult::Ptr processJob(
        std::string jobId, const PellrinJob::Ptr& job,
        const common::Subprocess::OutputSink& sink = common::Subprocess::OutputSink());
    // The runner: prunes expired results and runs every pending job, newest
    // first, until none is left. False when another runner holds the exec lock.
    bool maybeExecuteJobs();
    // Deletes expired and unreadable result files.
    void cleanupOldResults();
    // True when the directory exists (created, mode 0700, when asked).
    bool maybeMakeDirectory(bool create, const boost::filesystem::path& directory);

    const boost::filesystem::path& prestagedJobsDir() const { return _prestagedJobsDir; }
    const boost::filesystem::path& completeJobsDir() const { return _completeJobsDir; }
    const boost::filesystem::path& pendingJobsDir() const { return _pendingJobsDir; }
    const boost::filesystem::path& execLockFile() const { return _execLock; }
    const boost::filesystem::path& jobLockFile() const { return _jobLock; }

    // "Now" for the queue's times.
    const common::Clock::Ptr& clock() const { return _clock; }

private:
    typedef std::priority_queue<FileSortedByMTime> PendingFiles;

    PendingFiles listPendingJobs();
    void runPendingJob(const FileSortedByMTime& pendingFile);
    void requireTrustedJob(const boost::filesystem::path& jobFile);
    void removeUnderJobsLock(const boost::filesystem::path& file);

    boost::filesystem::path _prestagedJobsDir;
    boost::filesystem::path _completeJobsDir;
    boost::filesystem::path _pendingJobsDir;
    boost::filesystem::path _execLock;
    boost::filesystem::path _jobLock;
    boost::filesystem::path _baseDirectory;
    common::Clock::Ptr _clock;
};

}  // namespace pln
}  // namespace zelvor
