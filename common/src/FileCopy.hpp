#pragma once

#include <boost/filesystem/path.hpp>

namespace zelvor {
namespace common {

// Copies the file `from` to `to`, which must not exist yet (nothing is ever
// replaced), with the permissions of `from`. The system's fast copy where it
// serves; where it is refused between file systems, by reading and writing.
// Throws boost::filesystem::filesystem_error, as a copy by the file-system
// library does; a copy that fails leaves no new file behind.
void copy_to_new_file(const boost::filesystem::path& from, const boost::filesystem::path& to);

}  // namespace common
}  // namespace zelvor
