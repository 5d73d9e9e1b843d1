#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

namespace zelvor {
namespace pln {

// File-system steps of the job queue that need more than a plain open:
// private creation, whole-file replacement and ownership checks.

// Creates the file afresh (never through a link, never over an existing
// file), readable by the owner only, writes the content and closes it; with
// sync the content is on disk before it returns. Throws
// zelvor::common::ErrNoException, leaving nothing of its own behind.
void write_new_private_file(const std::string& path, const std::string& content, bool sync);

// Writes the content to a private temporary file in the same directory and
// renames it over the path, so a crash leaves the old file or the new one,
// never a truncated one.
void replace_file_atomically(const boost::filesystem::path& path, const std::string& content);

// Creates one directory, mode 0700. False when something already exists at
// the path; other failures throw boost::filesystem::filesystem_error.
bool make_private_directory(const boost::filesystem::path& directory);

// Creates the directory and any missing parents, each mode 0700. True when
// the directory exists afterwards.
bool make_private_directories(const boost::filesystem::path& directory);

// Creates an empty lock file, mode 0600. False when it could not be created
// (for instance because it appeared meanwhile).
bool create_lock_file(const boost::filesystem::path& path);

// Throws zelvor::common::Exception naming the path and the reason unless the
// path belongs to this process's user and is not writable by group or
// others. A directory is looked at through links; a file must be a regular
// file itself, not a link.
void require_private_directory(const boost::filesystem::path& directory);
void require_private_file(const boost::filesystem::path& file);

}  // namespace pln
}  // namespace zelvor
