/*
 * Creates files that did not exist before by one exclusive open, and for temporary files repeats
 * it under fresh names while the name is taken. The descriptor comes back bare, so the caller
 * closes it.
 */
#include <fcntl.h>

#include <cerrno>

#include "Exception.hpp"
#include "PosixFileDescriptor.hpp"
#include "PrivateFile.hpp"

namespace zelvor {
namespace common {

namespace {
const int kNameAttempts = 8;
}  // namespace

int open_new_private_file(const std::string& path) {
    return open_descriptor(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
        .release();
}

PrivateTempFile create_private_temp_file(const std::string& directory, const std::string& prefix,
                                         const std::string& suffix, const std::string& errorText) {
    for (int attempt = 1;; ++attempt) {
        TempFile::Ptr file(new TempFile(directory, prefix, suffix));
        const int fd = open_new_private_file(file->path());
        if (fd >= 0) {
            return PrivateTempFile{file, fd};
        }
        // Saved first, as the calls below may change errno.
        const int error = errno;
        const std::string path = file->path();
        file->release();  // someone else's file, or none at all: not ours to remove
        // Another name helps only against EEXIST; the eighth attempt throws even then.
        if (error != EEXIST || attempt >= kNameAttempts) {
            throw ErrNoException(error, errorText + path);
        }
    }
}

}  // namespace common
}  // namespace zelvor
