/*
 * Takes a flock lock on a file or directory that already exists, retrying until the given patience
 * runs out, and gives it up on destruction. A failed open and a lock not won in time both just
 * leave _held false.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "CaptureFileLock.hpp"
#include "PosixFileDescriptor.hpp"

namespace zelvor {
namespace dsk {

namespace {
const std::chrono::milliseconds kRetryStep(10);
}

CaptureFileLock::CaptureFileLock(const std::string& path, Mode mode,
                                 std::chrono::milliseconds patience)
    : _descriptor(-1), _held(false) {
    // Never through a link, never blocking on a special file.
    _descriptor =
        common::open_descriptor(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC).release();
    if (_descriptor < 0) {
        return;
    }
    // flock has no time limit of its own, so LOCK_NB makes it fail at once and the loop below does
    // the waiting.
    const int operation = (mode == kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!(_held = ::flock(_descriptor, operation) == 0)) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= giveUp) {
            return;
        }
        std::this_thread::sleep_for(kRetryStep);
    }
}

CaptureFileLock::~CaptureFileLock() {
    if (_descriptor >= 0) {
        ::close(_descriptor);  // gives the lock up
    }
}

}  // namespace dsk
}  // namespace zelvor
