#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "Exception.hpp"
#include "Logging.hpp"
#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

const char kPathSeparator = '/';

bool FileItem::fetchFileAttributes() {
    // Settled first, so the size counts as fetched whatever happens next.
    FileSize->setNull();
    try {
        if (namesNoFile()) {
            throw common::Exception("Path holds a NUL byte");
        }
        struct stat info;
        if (::stat(path().c_str(), &info) != 0) {
            const int error = errno;
            // An absent file is no failure; anything else (a link loop, a
            // directory that may not be searched) is worth telling.
            if (error != ENOENT && error != ENOTDIR) {
                _examinationError = std::strerror(error);
            }
            throw common::ErrNoException(error, "Failed to stat file");
        }
        // Directories, devices, pipes and sockets have no size worth testing.
        if (S_ISREG(info.st_mode)) {
            *FileSize = static_cast<unsigned long long>(info.st_size);
        } else {
            _examinationError = "not a regular file";
        }
    } catch (const std::exception& error) {
        LOG_WARN("Caught exception. No attributes will be avialable for file: "
                 << FullPath->value() << " error=" << error.what());
        return false;
    }
    return true;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
