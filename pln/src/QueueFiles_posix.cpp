/*
 * Does the queue's file-system steps with POSIX calls. New content goes through fill, which writes
 * everything, syncs on request and closes the descriptor; callers then either keep the file,
 * rename it into place or remove it on failure. The ownership checks read the file's status and
 * share requirePrivate, differing in whether a link is followed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>

#include "Exception.hpp"
#include "PosixFileDescriptor.hpp"
#include "PrivateFile.hpp"
#include "QueueFiles.hpp"
#include "TempFile.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace pln {

namespace {

// write may take only part of the data, or be interrupted by a signal before taking any; the loop
// goes on from where it stopped. Empty content makes no call at all.
void writeAll(int fd, const std::string& content, const std::string& path) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw common::ErrNoException(errno, "Failed to write file: " + path);
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

// Writes the whole content to the open file (on disk first when asked) and
// closes it.
void fill(int fd, const std::string& content, bool sync, const std::string& path) {
    // Takes over the descriptor, so it is closed on every way out, including the exceptions below.
    common::PosixFileDescriptor guard(fd);
    writeAll(fd, content, path);
    if (sync && ::fsync(fd) != 0) {
        throw common::ErrNoException(errno, "Failed to write file: " + path);
    }
}

// Compares with the effective user, the one whose rights apply to file access. Reading by others
// is allowed: mode 0755 passes, 0775 does not.
void requirePrivate(const fs::path& path, const struct stat& info) {
    if (info.st_uid != ::geteuid()) {
        throw common::Exception(path.string() + " belongs to another user");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw common::Exception(path.string() + " is writable by group or others");
    }
}

}  // namespace

void write_new_private_file(const std::string& path, const std::string& content, bool sync) {
    const int fd = common::open_new_private_file(path);
    if (fd < 0) {
        throw common::ErrNoException(errno, "Failed to create file: " + path);
    }
    // The cleanup starts only after the create succeeded, so a file that was already there is
    // never removed.
    try {
        fill(fd, content, sync, path);
    } catch (...) {
        ::unlink(path.c_str());  // ours, and incomplete
        throw;
    }
}

void replace_file_atomically(const fs::path& path, const std::string& content) {
    // The temporary file has to share the target's directory because rename cannot cross file
    // systems. A bare file name has an empty parent, which stands for the current directory.
    const std::string directory = path.parent_path().empty() ? "." : path.parent_path().string();
    // Removes the temporary file again on any failure below.
    common::PrivateTempFile temporary = common::create_private_temp_file(
        directory, "." + path.filename().string() + ".", ".tmp", "Failed to create file: ");
    // Synced before the rename, so the final name does not come to stand for content that is not
    // yet on disk.
    fill(temporary.descriptor, content, true, temporary.file->path());
    if (::rename(temporary.file->path().c_str(), path.c_str()) != 0) {
        throw common::ErrNoException(errno, "Failed to replace file: " + path.string());
    }
    // The temporary name no longer exists after the rename, so its cleanup is called off.
    temporary.file->release();
}

bool make_private_directory(const fs::path& directory) {
    if (::mkdir(directory.c_str(), 0700) == 0) {
        return true;
    }
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (error == EEXIST) {
        return false;
    }
    throw fs::filesystem_error("mkdir", directory,
                               boost::system::error_code(error, boost::system::system_category()));
}

bool create_lock_file(const fs::path& path) {
    // O_EXCL makes creation and the check for an existing file one step, so of several processes
    // only one gets true. The descriptor is closed on return; the file stays.
    const common::PosixFileDescriptor guard = common::open_descriptor(
        path.string(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return guard.owns();
}

void require_private_directory(const fs::path& directory) {
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0) {
        throw common::ErrNoException(errno, "Cannot examine " + directory.string());
    }
    requirePrivate(directory, info);
}

void require_private_file(const fs::path& file) {
    struct stat info;
    if (::lstat(file.c_str(), &info) != 0) {
        throw common::ErrNoException(errno, "Cannot examine " + file.string());
    }
    // Checked before the permissions, so a link is refused for what it is and not for the mode
    // bits of the link.
    if (!S_ISREG(info.st_mode)) {
        throw common::Exception(file.string() + " is not a regular file");
    }
    requirePrivate(file, info);
}

}  // namespace pln
}  // namespace zelvor
