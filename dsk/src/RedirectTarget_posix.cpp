#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Exception.hpp"
#include "PosixFileDescriptor.hpp"
#include "PrivateFile.hpp"
#include "RedirectTarget.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace dsk {

namespace {

const size_t kCopyChunk = 64 * 1024;
// Keeps the temporary name beside the target within a file name's limit.
const size_t kMaxNameInTemporary = 100;

typedef std::function<bool()> StopRequested;

// Holds back the asynchronous signals while a copy runs and lets them in only
// while it waits for room in its target: a stop that arrives between the
// check and the wait then ends that wait at once instead of being missed.
class SignalsOnlyWhileWaiting {
public:
    SignalsOnlyWhileWaiting() {
        sigset_t held;
        sigfillset(&held);
        for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&held, synchronous);
        }
        ::sigprocmask(SIG_BLOCK, &held, &_previous);
    }
    ~SignalsOnlyWhileWaiting() { ::sigprocmask(SIG_SETMASK, &_previous, nullptr); }
    SignalsOnlyWhileWaiting(const SignalsOnlyWhileWaiting&) = delete;
    SignalsOnlyWhileWaiting& operator=(const SignalsOnlyWhileWaiting&) = delete;

    const sigset_t* whileWaiting() const { return &_previous; }

private:
    sigset_t _previous;
};

[[noreturn]] void stopped(const std::string& target) {
    throw common::ErrNoException(EINTR, "Failed to write " + target);
}

// Into a regular file (blocking) or, with `waiting`, into a target opened
// without blocking: there a full target is waited on only while no stop has
// been asked for, so a reader that never reads cannot hold the copy.
void writeAll(int fd, const char* data, size_t size, const std::string& target,
              const StopRequested& stopRequested, const SignalsOnlyWhileWaiting* waiting) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            if (stopRequested()) {
                stopped(target);
            }
            continue;
        }
        if (!waiting || (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            throw common::ErrNoException(written < 0 ? errno : EIO, "Failed to write " + target);
        }
        if (stopRequested()) {
            stopped(target);
        }
        fd_set room;
        FD_ZERO(&room);
        FD_SET(fd, &room);
        if (::pselect(fd + 1, nullptr, &room, nullptr, nullptr, waiting->whileWaiting()) < 0 &&
            errno != EINTR) {
            throw common::ErrNoException(errno, "Failed to write " + target);
        }
    }
}

void copyAll(int from, int to, const std::string& target, const StopRequested& stopRequested,
             const SignalsOnlyWhileWaiting* waiting = nullptr) {
    std::vector<char> buffer(kCopyChunk);
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw common::ErrNoException(errno, "Failed to read the output for " + target);
        }
        if (got == 0) {
            return;
        }
        writeAll(to, buffer.data(), static_cast<size_t>(got), target, stopRequested, waiting);
    }
}

// A pipe whose reader has gone fails the write instead of ending the wrapper.
class BrokenPipesFailWrites {
public:
    BrokenPipesFailWrites() {
        struct sigaction ignore;
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ignore.sa_flags = 0;
        ::sigaction(SIGPIPE, &ignore, &_previous);
    }
    ~BrokenPipesFailWrites() { ::sigaction(SIGPIPE, &_previous, nullptr); }
    BrokenPipesFailWrites(const BrokenPipesFailWrites&) = delete;
    BrokenPipesFailWrites& operator=(const BrokenPipesFailWrites&) = delete;

private:
    struct sigaction _previous;
};

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Into a device, a FIFO or a terminal, or through a link that names nothing
// yet: what a shell redirection opens.
void writeThrough(int capture, const std::string& target, const StopRequested& stopRequested) {
    int fd;
    do {
        // Without a reader on a FIFO the open fails at once instead of waiting.
        fd = ::open(target.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw common::ErrNoException(errno, "Cannot open " + target);
    }
    common::PosixFileDescriptor guard(fd);
    // Left without blocking: a full FIFO or device is waited on in pselect.
    const BrokenPipesFailWrites pipes;
    const SignalsOnlyWhileWaiting signals;
    copyAll(capture, fd, target, stopRequested, &signals);
}

// Writes a new file beside the given one and renames it over it once it is
// complete: until then the old file stays whole.
void replaceFile(int capture, const fs::path& file, mode_t mode, const struct stat* previous,
                 const StopRequested& stopRequested) {
    const std::string directory = file.parent_path().empty() ? "." : file.parent_path().string();
    const std::string name = file.filename().string().substr(0, kMaxNameInTemporary);
    common::PrivateTempFile temporary = common::create_private_temp_file(
        directory, "." + name + ".", ".tmp", "Cannot create a file beside the target: ");
    {
        common::PosixFileDescriptor guard(temporary.descriptor);
        copyAll(capture, temporary.descriptor, file.string(), stopRequested);
        if (previous && (previous->st_uid != ::geteuid() || previous->st_gid != ::getegid())) {
            // Best effort: only a privileged caller may give a file away.
            (void)::fchown(temporary.descriptor, previous->st_uid, previous->st_gid);
        }
        if (::fchmod(temporary.descriptor, mode) != 0 || ::fsync(temporary.descriptor) != 0) {
            throw common::ErrNoException(errno, "Failed to write " + file.string());
        }
    }
    if (::rename(temporary.file->path().c_str(), file.c_str()) != 0) {
        throw common::ErrNoException(errno, "Failed to replace " + file.string());
    }
    temporary.file->release();
}

std::string resolved(const fs::path& target) {
    char* path = ::realpath(target.c_str(), nullptr);
    if (!path) {
        throw common::ErrNoException(errno, "Cannot resolve " + target.string());
    }
    const std::string out(path);
    std::free(path);
    return out;
}

}  // namespace

void deliver_capture(const fs::path& capture, const fs::path& target,
                     const StopRequested& stopRequested) {
    int fd;
    do {
        fd = ::open(capture.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw common::ErrNoException(errno, "Cannot read the output for " + target.string());
    }
    const common::PosixFileDescriptor source(fd);

    struct stat info;
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            // Through any links: they stay, the file they name is replaced.
            replaceFile(source, resolved(target), info.st_mode & 0777, &info, stopRequested);
        } else {
            writeThrough(source, target.string(), stopRequested);
        }
        return;
    }
    if (errno != ENOENT) {
        throw common::ErrNoException(errno, "Cannot examine " + target.string());
    }
    struct stat link;
    if (::lstat(target.c_str(), &link) == 0) {
        writeThrough(source, target.string(), stopRequested);  // a link that names nothing yet
        return;
    }
    replaceFile(source, target, newFileMode(), nullptr, stopRequested);
}

}  // namespace dsk
}  // namespace zelvor
