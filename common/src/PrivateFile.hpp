#pragma once

#include <string>

#include "TempFile.hpp"

namespace zelvor {
namespace common {

// Opens a new file for writing: created here (never an existing file, never
// through a link), readable by the owner only, closed on exec. Returns the
// descriptor, or -1 with errno set.
int open_new_private_file(const std::string& path);

// A new temporary file created as above under a fresh name of the TempFile
// form; a name someone else holds already is left alone and another is tried.
// Throws ErrNoException with errorText and the path when no file can be made.
struct PrivateTempFile {
    TempFile::Ptr file;
    int descriptor;
};
PrivateTempFile create_private_temp_file(const std::string& directory, const std::string& prefix,
                                         const std::string& suffix, const std::string& errorText);

}  // namespace common
}  // namespace zelvor
