/*
 * Runs one command under a time limit and brings its captured output to the named targets. go
 * starts the child, runChild polls it until it ends, the limit passes or the kill flag is set, and
 * the CopyToRedirect objects then copy the capture files. The flag killed links the signal handler
 * with the polling and with a copy that is waiting. Several wrappers may share one temporary
 * directory: a lock on the directory and one on each capture file keep the clean-up of one away
 * from the files of another.
 */
#include "Drosk.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <memory>

#include "CaptureFileLock.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "RedirectTarget.hpp"
#include "TempFile.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace dsk {

// A volatile sig_atomic_t is what a signal handler may portably write. Logging is left to
// killRequested, as a handler must not do it.
volatile std::sig_atomic_t killed = 0;

namespace {

// Stands for a passed time limit as well as for a signal, and a child that itself exits with 3
// yields the same status.
const int kKilledStatus = 3;
// How long a wrapper tries for the temporary directory's lock before it
// goes on without it.
const std::chrono::milliseconds kDirectoryLockPatience(5000);

// Reads the kill flag, warning the first time it is found set.
bool killRequested() {
    // Kept across calls, because runChild asks up to twice in each round and would otherwise
    // repeat the warning.
    static bool warned = false;
    if (killed == 0) {
        return false;
    }
    if (!warned) {
        warned = true;
        LOG_WARN("Caught term/kill signal. Will terminate on next poll");
    }
    return true;
}

// Waits for the child until it ends, the deadline passes or a kill signal
// arrives, polling in one-second steps.
int runChild(common::Subprocess& child, std::time_t deadline, const common::Clock& clock) {
    // The deadline is looked at only between waits, so a run can pass it by about a second, and a
    // child that ends during that last wait still yields its own exit code. With a limit of 0 the
    // loop is skipped and the child is killed at once.
    while (clock.now() < deadline) {
        if (child.wait(1, /*killOnTimeout=*/killRequested(), /*throwOnTimeout=*/false,
                       common::Subprocess::kMaxStdoutMb)) {
            LOG_DEBUG("Child is done");
            return child.exitCode();
        }
        // Catches a signal that arrived after the flag was read for the wait above.
        if (killRequested()) {
            LOG_INFO("Kill was signaled. Ending child tree now");
            child.wait(1, /*killOnTimeout=*/true, /*throwOnTimeout=*/false,
                       common::Subprocess::kMaxStdoutMb);
            return kKilledStatus;
        }
    }
    LOG_INFO("Child did not complete in time. Killing child tree");
    child.wait(1, /*killOnTimeout=*/true, /*throwOnTimeout=*/false,
               common::Subprocess::kMaxStdoutMb);
    return kKilledStatus;
}

bool isCaptureFile(const fs::path& path) {
    // extension() is only the part from the last dot on: ".tmp" for
    // ".subprocess-1a2b3c4d.stdout.tmp".
    return path.extension() == common::Subprocess::TEMP_SUFFIX &&
           boost::algorithm::starts_with(path.filename().string(), common::Subprocess::TEMP_PREFIX);
}

}  // namespace

void signal_killed(int) {
    killed = 1;
}

void cleanupOldTempFiles() {
    try {
        const std::string directory = common::TempFile::defaultDirectory();
        if (!fs::exists(directory)) {
            return;
        }
        // go takes the same lock, if it gets it in time, while it creates its capture files and
        // locks them. Without this, a file just created but not yet locked would look left over.
        const CaptureFileLock noWrapperStarting(directory, CaptureFileLock::kExclusive,
                                                kDirectoryLockPatience);
        if (!noWrapperStarting.held()) {
            LOG_INFO("Temporary directory is busy; left-over files stay for a later run");
            return;
        }
        for (fs::directory_iterator entry(directory), end; entry != end; ++entry) {
            const fs::path path = entry->path();
            // One try for each entry, so a file that cannot be handled does not keep the rest from
            // being cleaned up.
            try {
                // status() follows links, so a link to a regular file passes here. CaptureFileLock
                // then refuses to open it, and the link is kept.
                if (!fs::is_regular_file(entry->status())) {
                    continue;
                }
                if (!isCaptureFile(path)) {
                    LOG_TRACE("Skipping cleanup on file as it is not a subprocess file :"
                              << path.string());
                    continue;
                }
                // No patience means a single attempt, which fails while a running wrapper holds
                // its shared lock.
                const CaptureFileLock unused(path.string(), CaptureFileLock::kExclusive,
                                             std::chrono::milliseconds(0));
                if (!unused.held()) {
                    LOG_DEBUG("Temp file is in use by a running wrapper, kept: " << path.string());
                    continue;
                }
                LOG_DEBUG("Left-over temp file will be deleted: " << path.string());
                fs::remove(path);
            } catch (const std::exception& e) {
                LOG_INFO("cleanup error. non fatal: " << e.what());
            } catch (...) {
                LOG_INFO("unknown cleanup error. non fatal");
            }
        }
    } catch (...) {
        LOG_INFO("unknown cleanup error. non fatal");
    }
}

int go(const common::Vector<std::string>::Ptr& command, unsigned int timeLimit,
       const boost::optional<fs::path>& stdoutTarget, const boost::optional<fs::path>& stderrTarget,
       common::Clock::Ptr clock) {
    // Declared first, so they are given up last: after the copies, once the
    // capture files are gone.
    boost::shared_ptr<CaptureFileLock> stdoutInUse;
    boost::shared_ptr<CaptureFileLock> stderrInUse;
    common::Subprocess::Ptr child;
    {
        // Released at the end of this block, when the capture files carry locks of their own.
        std::unique_ptr<CaptureFileLock> noCleanupRunning;
        if (stdoutTarget || stderrTarget) {
            noCleanupRunning.reset(new CaptureFileLock(common::TempFile::defaultDirectory(),
                                                       CaptureFileLock::kExclusive,
                                                       kDirectoryLockPatience));
        }
        child = start_command(*command, /*captureStdout=*/bool(stdoutTarget),
                              /*captureStderr=*/bool(stderrTarget));
        const std::chrono::milliseconds now(0);
        if (stdoutTarget) {
            stdoutInUse = boost::make_shared<CaptureFileLock>(child->stdOutFile(),
                                                              CaptureFileLock::kShared, now);
        }
        if (stderrTarget) {
            stderrInUse = boost::make_shared<CaptureFileLock>(child->stdErrFile(),
                                                              CaptureFileLock::kShared, now);
        }
    }
    boost::shared_ptr<CopyToRedirect> stdoutCopier;
    boost::shared_ptr<CopyToRedirect> stderrCopier;
    if (stdoutTarget) {
        stdoutCopier =
            boost::make_shared<CopyToRedirect>(child, child->stdOutFile(), *stdoutTarget);
    }
    if (stderrTarget) {
        stderrCopier =
            boost::make_shared<CopyToRedirect>(child, child->stdErrFile(), *stderrTarget);
    }

    // The limit counts from here, so time spent waiting for the directory lock is not taken from
    // the child.
    const int status = runChild(*child, clock->now() + static_cast<std::time_t>(timeLimit), *clock);

    // The copiers still hold the child, and with it the capture files, until they are reset below.
    child.reset();
    std::string failures;
    // Both copies are tried before anything is thrown. Failures "A" and "B" become "A; B", while a
    // single one stands without the separator.
    for (const boost::shared_ptr<CopyToRedirect>& copier : {stderrCopier, stdoutCopier}) {
        const std::string failure = copier ? copier->copy() : "";
        failures += failures.empty() || failure.empty() ? failure : "; " + failure;
    }
    stderrCopier.reset();
    stdoutCopier.reset();  // the last holder: the capture files go with it
    // Takes precedence over any status, even that of a child that succeeded.
    if (!failures.empty()) {
        throw common::Exception(failures);  // the output did not arrive
    }
    return status;
}

CopyToRedirect::CopyToRedirect(const common::Subprocess::Ptr& child, const fs::path& source,
                               const fs::path& target)
    : _child(child), _source(source), _target(target), _copied(false) {}

std::string CopyToRedirect::copy() {
    if (_copied) {
        return "";
    }
    // Set before the attempt, so the destructor does not try a failed copy again.
    _copied = true;
    try {
        if (!fs::is_regular_file(_source)) {
            return "";  // the child never wrote it
        }
        LOG_INFO("Attempting best-effort copy of '" << _source.string() << " to "
                                                    << _target.string());
        // A kill signal ends a copy that a stalled reader holds up.
        deliver_capture(_source, _target, [] { return killed != 0; });
        return "";
    } catch (const std::exception& e) {
        const std::string failure =
            "Failed to copy file for redirection to " + _target.string() + " Error=" + e.what();
        LOG_ERROR(failure);
        return failure;
    }
}

CopyToRedirect::~CopyToRedirect() {
    // Does the copy when go is left by an exception before it called copy(). Nothing may escape,
    // since an exception leaving a destructor ends the program.
    try {
        copy();
    } catch (...) {
    }
}

}  // namespace dsk
}  // namespace zelvor
