#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>

#include "Logging.hpp"
#include "items/file/ZelvorModules.hpp"

namespace zelvor {

bool ZelvorFileIndex::isRunning(const boost::filesystem::path& clientDir) {
    const boost::filesystem::path pidFile = pidFileName(clientDir);
    boost::system::error_code ignored;
    if (!boost::filesystem::exists(pidFile, ignored)) {
        LOG_DEBUG("No index pid file. Not running");
        return false;
    }
    // Non-blocking, so that a FIFO planted in its place cannot hold the
    // question; the file's content is never read.
    const int descriptor = ::open(pidFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FpDestroy file(descriptor < 0 ? nullptr : ::fdopen(descriptor, "r"));
    if (file.get() == nullptr) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        LOG_DEBUG("Index pid file failed to open so assuming is running");
        return true;
    }
    // Closing the file (the guard) gives up a lock taken here.
    if (::flock(::fileno(file.get()), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        LOG_DEBUG("Index pid file failed to lock. Assume running");
        return true;
    }
    LOG_DEBUG("Index pid file opened. Assume not running");
    return false;
}

}  // namespace zelvor
