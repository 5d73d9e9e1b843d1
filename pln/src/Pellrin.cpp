/*
 * Carries jobs from files under "Jobs/Pending" through child processes to result files under
 * "Jobs/Complete". maybeExecuteJobs holds the exec lock, lists the pending files and hands them to
 * runPendingJob, which checks and reads a file, runs it through runJobInline and processJob, and
 * then deletes it. The jobs lock is taken inside the small file operations and not while a child
 * runs, so jobs can be added and results read meanwhile. A method that holds the jobs lock must
 * not call another that takes it: each makes its own FileLock, and the second could wait for the
 * first.
 */
#include "Pellrin.hpp"

#include <stdlib.h>

#include <algorithm>
#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "Exception.hpp"
#include "FileLock.hpp"
#include "Logging.hpp"
#include "QueueFiles.hpp"
#include "ShellQuote.hpp"
#include "Subprocess.hpp"
#include "TempFile.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace pln {

const std::string Pellrin::envVarChildKillSecs = "PLN_TIMEOUT_SECS";

namespace {

const std::chrono::milliseconds kExecLockRetryDelay(500);
// Lifetime of a failure result when the job file could not be read.
const long kUnreadJobExpireSeconds = 600;

// The status a child, or the shell that ran it, ends with when a signal ended
// it: 128 and the signal's number.
bool endedBySignal(int exitCode) {
    // A child killed by signal 9 gives 137 and counts; 128 itself and anything above 192 are taken
    // as ordinary exit codes.
    return exitCode > 128 && exitCode <= 128 + 64;
}

// Leaves room in a 255-byte file name for the decorations the queue adds.
const size_t kMaxJobIdLength = 200;

// The id is joined to directory paths, so separators must not pass, and the ban on a leading dot
// also rules out "." and "..". With ".xml" added, the longest id gives a name of 204 bytes, which
// leaves 51 for decorations.
bool isValidJobId(const std::string& jobId) {
    if (jobId.empty() || jobId.size() > kMaxJobIdLength || jobId[0] == '.') {
        return false;
    }
    for (const char c : jobId) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// The throwing form is for callers who hand in an id. runPendingJob asks isValidJobId itself,
// because it has to delete the misnamed file rather than stop the runner.
void checkJobId(const std::string& jobId) {
    if (!isValidJobId(jobId)) {
        throw common::Exception(
            "Invalid job id (up to 200 letters, digits, '.', '_' or '-', not starting with '.'): " +
            jobId);
    }
}

// The file name without its last extension.
std::string jobIdOf(const fs::path& jobFile) {
    const std::string name = jobFile.filename().string();
    // Only the last dot counts, so "a.b.xml" gives back the id "a.b". A name without a dot is
    // returned whole, and ".tmp" gives an empty id, which isValidJobId refuses.
    return name.substr(0, name.rfind('.'));
}

std::string jobFileName(const std::string& jobId) {
    return jobId + ".xml";
}

void createLock(const fs::path& lockFile) {
    if (fs::exists(lockFile)) {
        return;
    }
    LOG_DEBUG("Lock file doesn't exist yet. Attempting to create it at: " << lockFile.string());
    // Another process may create the file between the check above and this call. A false return is
    // therefore an error only if the file is still absent.
    if (!create_lock_file(lockFile) && !fs::exists(lockFile)) {
        throw common::Exception("Unexpected error initializing lock file");
    }
}

}  // namespace

Pellrin::Pellrin(const std::string& baseDirectory, bool createDirectories, common::Clock::Ptr clock)
    : _baseDirectory(baseDirectory), _clock(clock) {
    BOOST_ASSERT(_clock);
    // Both lock files must exist before the first maybeMakeDirectory call, which asserts the jobs
    // lock file and locks it.
    _execLock = _baseDirectory / ".PLN_exec.lock";
    _jobLock = _baseDirectory / ".PLN_jobs.lock";
    createLock(_execLock);
    createLock(_jobLock);

    const fs::path jobsDir = _baseDirectory / "Jobs";
    if (!maybeMakeDirectory(createDirectories, jobsDir)) {
        throw common::Exception("Jobs directory does not exist at: " + jobsDir.string());
    }
    _prestagedJobsDir = jobsDir / "Prestaged";
    _completeJobsDir = jobsDir / "Complete";
    _pendingJobsDir = jobsDir / "Pending";
    // Only "Jobs" itself is required. The answers for these three are ignored, so a queue opened
    // without createDirectories accepts their absence; addPendingJob and writeJobResult make the
    // directory they need later.
    maybeMakeDirectory(createDirectories, _prestagedJobsDir);
    maybeMakeDirectory(createDirectories, _completeJobsDir);
    maybeMakeDirectory(createDirectories, _pendingJobsDir);
}

bool Pellrin::maybeMakeDirectory(bool create, const fs::path& directory) {
    BOOST_ASSERT(fs::exists(_jobLock));
    // The lock covers both the check and the creation, so two processes starting together do not
    // both try to make the directory. Every return gives it up through the object's end. False
    // means only "absent and not asked to create"; a failed creation throws.
    FileLock jobsLock(_jobLock);
    jobsLock.lock();
    if (fs::is_directory(directory)) {
        return true;
    }
    if (!create) {
        return false;
    }
    if (!make_private_directories(directory)) {
        throw common::Exception("Failed to initialize directory: " + directory.string());
    }
    return true;
}

bool Pellrin::addPendingJob(std::string jobId, PellrinJob::Ptr job) {
    checkJobId(jobId);
    BOOST_ASSERT(job);
    // Held from the existence check to the end of the write, so of two processes adding the same
    // id only one writes the file and the other gets false.
    FileLock jobsLock(_jobLock);
    jobsLock.lock();
    if (!fs::is_directory(_pendingJobsDir)) {
        make_private_directory(_pendingJobsDir);
    }
    const fs::path jobFile = _pendingJobsDir / jobFileName(jobId);
    if (fs::exists(jobFile)) {
        LOG_DEBUG(jobFile.string() << " already exists. Don't need to add it");
        return false;
    }
    job->toFile(jobFile.string());
    return true;
}

PellrinJobResult::Ptr Pellrin::getResult(std::string jobId, unsigned int maxAgeSeconds) {
    checkJobId(jobId);
    FileLock jobsLock(_jobLock);
    jobsLock.lock();
    const fs::path resultFile = _completeJobsDir / jobFileName(jobId);
    if (!fs::exists(resultFile)) {
        return PellrinJobResult::Ptr();
    }
    // An unreadable result file throws here and is left in place; cleanupOldResults is what
    // deletes such files.
    PellrinJobResult::Ptr result = PellrinJobResult::fromFile(resultFile.string());
    // Age alone decides whether a result is returned. With now at 1000 and maxAgeSeconds 60, a
    // timestamp of 940 is still returned and 939 is not. Expiration is looked at only for a result
    // already too old, to decide whether the file goes or stays for a caller who accepts a greater
    // age.
    if (result->timestamp < _clock->now() - static_cast<long>(maxAgeSeconds)) {
        LOG_DEBUG("Found result for job " << jobId << " but it is too old for this request");
        if (result->expiration < _clock->now()) {
            LOG_INFO("Found result for job " << jobId << " but it is expired");
            fs::remove(resultFile);
        }
        return PellrinJobResult::Ptr();
    }
    return result;
}

void Pellrin::writeJobResult(const std::string& jobId, const PellrinJobResult::Ptr& result) {
    checkJobId(jobId);
    BOOST_ASSERT(result);
    FileLock jobsLock(_jobLock);
    jobsLock.lock();
    if (!fs::is_directory(_completeJobsDir)) {
        make_private_directory(_completeJobsDir);
    }
    result->toFile((_completeJobsDir / jobFileName(jobId)).string());
}

PellrinJobResult::Ptr Pellrin::runJobInline(const std::string& jobId, const PellrinJob::Ptr& job,
                                            const common::Subprocess::OutputSink& sink) {
    // No lock is held during the run; writeJobResult takes the jobs lock only afterwards. If
    // processJob throws, nothing is stored here, and runPendingJob records the failure for queued
    // jobs.
    PellrinJobResult::Ptr result = processJob(jobId, job, sink);
    BOOST_ASSERT(result);
    writeJobResult(jobId, result);
    return result;
}

PellrinJobResult::Ptr Pellrin::processJob(std::string jobId, const PellrinJob::Ptr& job,
                                          const common::Subprocess::OutputSink& sink) {
    checkJobId(jobId);
    BOOST_ASSERT(job);
    const std::string& type = job->scriptType;
    // Declared outside the lambda so that the temporary file's object lives until the method
    // returns, after the wait for the child. It stays null for a raw command, which needs no
    // script file.
    common::TempFile::Ptr scriptFile;
    std::string commandLine;
    const auto makeScriptFile = [&](const std::string& suffix) {
        scriptFile.reset(new common::TempFile(common::TempFile::defaultDirectory(), jobId, suffix));
        return scriptFile->path();
    };
    if (type == PellrinJob::SCRIPT_TYPE_VBSCRIPT) {
        // The arguments are added as command-line text without quoting, so "-a 5" reaches the
        // script as two arguments. The other script file types do the same.
        commandLine = "cmd /c cscript /nologo \"" + makeScriptFile(".vbs") + "\" " + job->args;
    } else if (type == PellrinJob::SCRIPT_TYPE_BASH) {
        // One shell word, whatever the temporary directory's path holds.
        commandLine = "bash " + common::shell_quote(makeScriptFile(".sh")) + " " + job->args;
    } else if (type == PellrinJob::SCRIPT_TYPE_BATCH) {
        commandLine = "cmd /c call \"" + makeScriptFile(".bat") + "\" " + job->args;
    } else if (type == PellrinJob::SCRIPT_TYPE_RAWCOMMAND) {
        // The script is the whole command line here; args is not used.
        commandLine = job->script;
    } else {
        LOG_ERROR("Unknown script type?: " << type);
        throw common::Exception("Unknown scrypt type: " + type);
    }
    // Only a raw job with an empty script gets this far with nothing to run, since the other types
    // begin with their interpreter.
    if (commandLine.empty()) {
        throw common::Exception("Job " + jobId + " has no command to run");
    }

    if (scriptFile) {
        LOG_INFO("Writing raw script to: " << scriptFile->path());
        LOG_INFO("Command is: " << commandLine);
        // Created afresh and private: a file planted under the name is
        // never run in its place.
        try {
            write_new_private_file(scriptFile->path(), job->script, false);
        } catch (...) {
            scriptFile->release();  // whatever is left there is not ours
            throw;
        }
    }

    // No limit becomes an empty value rather than "0", and a limit of 30 becomes "30". The
    // variable is set even when empty, to overwrite what an earlier job left in this process.
    const std::string timeout = job->timeoutSeconds == 0 ? "" : std::to_string(job->timeoutSeconds);
    LOG_DEBUG("Setting evnrionemnt variable: " << envVarChildKillSecs << "=" << timeout);
    // The child inherits it, and so do later children until the next job.
    ::setenv(envVarChildKillSecs.c_str(), timeout.c_str(), 1);

    common::Subprocess child(commandLine, /*captureStdout=*/true, /*captureStderr=*/true,
                             /*newProcessGroup=*/true);
    // Taken before the wait, so age and lifetime count from the job's start: started at 1000 with
    // expireSeconds 600, a job that runs 100 seconds leaves a result valid for 500 more.
    const long timestamp = _clock->now();
    // A child ended by a signal gets a shorter term below, the smaller of its own and 600 seconds:
    // 86400 is cut to 600, while 60 stays 60.
    const long expiration = timestamp + static_cast<long>(job->expireSeconds);
    PellrinJobResult::Ptr result;
    if (!child.wait(job->timeoutSeconds, /*killOnTimeout=*/true, /*throwOnTimeout=*/false,
                    common::Subprocess::kMaxStdoutMb, sink)) {
        // A timeout is reported as exit code 1 with this message as standard output; what the
        // child had written is not kept in the result.
        result = boost::make_shared<PellrinJobResult>(1, "Process did not complete in time", "",
                                                      timestamp, expiration);
    } else if (endedBySignal(child.exitCode())) {
        // Killed from outside: the output says nothing about the question, so
        // the answer is kept no longer than that of a job that could not be
        // read, and the work is soon run again.
        result = boost::make_shared<PellrinJobResult>(
            child.exitCode(), child.stdOut(), child.stdErr(), timestamp,
            timestamp + std::min(static_cast<long>(job->expireSeconds), kUnreadJobExpireSeconds));
    } else {
        result = boost::make_shared<PellrinJobResult>(child.exitCode(), child.stdOut(),
                                                      child.stdErr(), timestamp, expiration);
    }
    // Set after the branches so that a timeout and a signal carry the digest as well as a normal
    // end.
    result->workDigest = job->workDigest;
    return result;
}

bool Pellrin::maybeExecuteJobs() {
    BOOST_ASSERT(fs::exists(_execLock));
    BOOST_ASSERT(fs::exists(_jobLock));
    FileLock execLock(_execLock);
    // A second try after half a second gets past a holder that is just finishing. After that the
    // caller is told false and nothing has been run.
    if (!execLock.tryLock()) {
        std::this_thread::sleep_for(kExecLockRetryDelay);
        if (!execLock.tryLock()) {
            LOG_INFO("Could not acquire lock. Another process must be doing work");
            return false;
        }
    }
    LOG_DEBUG("Acquired execution lock");
    cleanupOldResults();

    while (true) {
        if (!fs::is_directory(_pendingJobsDir)) {
            LOG_INFO("There is no pending dir. No work to do");
            return true;  // the lock object gives the exec lock up
        }
        // Passes until a walk finds nothing: jobs queued while one pass runs
        // are found by the next.
        for (PendingFiles pass = listPendingJobs(); !pass.empty(); pass = listPendingJobs()) {
            for (; !pass.empty(); pass.pop()) {
                // runPendingJob deletes the file whether the job succeeds or fails. Without that
                // the next pass would find it again and the outer loop would not end.
                runPendingJob(pass.top());
            }
        }
        execLock.unlock();
        LOG_DEBUG("Released execution lock");
        // A job queued after the last walk was handed to a runner that gave up
        // on our lock; take it on rather than leave it for the next question.
        if (listPendingJobs().empty() || !execLock.tryLock()) {
            break;
        }
        LOG_DEBUG("Acquired execution lock");
    }
    LOG_INFO("Done executing");
    return true;
}

Pellrin::PendingFiles Pellrin::listPendingJobs() {
    PendingFiles pending;
    // Held for the walk only, and given up on return before any job runs. The queue is a snapshot:
    // modification times are read here, under the lock, and a job added later waits for the next
    // pass.
    FileLock jobsLock(_jobLock);
    jobsLock.lock();
    if (!fs::is_directory(_pendingJobsDir)) {
        return pending;
    }
    for (fs::directory_iterator entry(_pendingJobsDir), end; entry != end; ++entry) {
        if (fs::is_regular_file(entry->status())) {
            LOG_DEBUG("Found pending job: " << jobIdOf(entry->path()));
            pending.push(FileSortedByMTime(entry->path().string()));
        }
    }
    return pending;
}

void Pellrin::runPendingJob(const FileSortedByMTime& pendingFile) {
    const fs::path jobFile = pendingFile.filename();
    const std::string jobId = jobIdOf(jobFile);
    if (!isValidJobId(jobId)) {
        // Not queued by addPendingJob (a left-over temporary file, say); no
        // result can be stored under such a name.
        LOG_ERROR("Job Execution exception: not a job file name: " << jobFile.string());
        // Deleted although it was not run, or each pass would list it again.
        removeUnderJobsLock(jobFile);
        return;
    }
    // Declared outside the try so that the handler can tell a job that was read from one that was
    // not.
    PellrinJob::Ptr job;
    try {
        // Comes before the file is parsed, so a refused file's contents are not used at all.
        requireTrustedJob(jobFile);
        job = PellrinJob::fromFile(jobFile.string());
        // The pending file stays in place during the run, so addPendingJob for the same id returns
        // false meanwhile.
        runJobInline(jobId, job);
    } catch (const std::exception& e) {
        LOG_ERROR("Job Execution exception: " << e.what());
        const long now = _clock->now();
        // A job that was read but could not be run, such as one of unknown type, keeps its own
        // lifetime. One refused or unreadable has none to offer and gets 600 seconds.
        const long expireSeconds =
            job ? static_cast<long>(job->expireSeconds) : kUnreadJobExpireSeconds;
        writeJobResult(
            jobId, boost::make_shared<PellrinJobResult>(1, e.what(), "", now, now + expireSeconds));
    }
    // Deleted only after a result is stored, so there is no moment with neither file present. If
    // the process dies earlier, the job is still pending for the next runner.
    removeUnderJobsLock(jobFile);
}

// A job runs with the runner's rights, so only a job that no one else could
// have placed or changed is run.
void Pellrin::requireTrustedJob(const fs::path& jobFile) {
    // Every level from the base directory down is checked, because whoever can write to a
    // directory can replace what lies under it. The prefixed message ends up as the output of the
    // stored failure result.
    try {
        require_private_directory(_baseDirectory);
        require_private_directory(_baseDirectory / "Jobs");
        require_private_directory(_pendingJobsDir);
        require_private_file(jobFile);
    } catch (const common::Exception& e) {
        throw common::Exception(std::string("Refusing to run job: ") + e.what());
    }
}

void Pellrin::removeUnderJobsLock(const fs::path& file) {
    FileLock jobsLock(_jobLock);
    jobsLock.lock();
    // A file that is already gone is no error; remove then just returns false.
    fs::remove(file);
}

void Pellrin::cleanupOldResults() {
    if (!fs::is_directory(_completeJobsDir)) {
        LOG_INFO("There is no completed jobs dir. No work to do");
        return;
    }
    FileLock jobsLock(_jobLock);
    // The names are gathered in one short hold of the lock, and the files are read afterwards with
    // the lock taken anew for each.
    std::vector<fs::path> resultFiles;
    jobsLock.lock();
    for (fs::directory_iterator entry(_completeJobsDir), end; entry != end; ++entry) {
        if (fs::is_regular_file(entry->status())) {
            resultFiles.push_back(entry->path());
        }
    }
    jobsLock.unlock();

    // File by file, so a foreground question waits for one file at most.
    for (const fs::path& resultFile : resultFiles) {
        jobsLock.lock();
        // Another process may have deleted the file while the lock was free, so its presence is
        // checked again.
        if (fs::is_regular_file(resultFile)) {
            // Stays null when loading fails, which skips the expiry test for a file just deleted.
            PellrinJobResult::Ptr result;
            try {
                result = PellrinJobResult::fromFile(resultFile.string());
            } catch (const common::Exception&) {
                LOG_INFO("File " << resultFile.string() << " failed to load. Deleting it.");
                fs::remove(resultFile);
            }
            // The comparison is strict: a result with expiration 1000 is kept at 1000 and deleted
            // from 1001 on.
            if (result && result->expiration < _clock->now()) {
                LOG_INFO("Results in " << resultFile.string() << " are expired");
                fs::remove(resultFile);
            }
        }
        jobsLock.unlock();
    }
}

}  // namespace pln
}  // namespace zelvor
