/*
 * Moves the process to another directory with chdir and back again on destruction. The constructor
 * records the old path first, so nested objects must be destroyed in reverse order.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Exception.hpp"
#include "Logging.hpp"
#include "WorkingDirectoryRestore.hpp"

namespace zelvor {
namespace common {

std::string current_directory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the path did not fit, so the buffer doubles, from 4096 to 8192 and so on;
        // another error ends the search.
        if (errno != ERANGE) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

WorkingDirectoryRestore::WorkingDirectoryRestore(const std::string& directory)
    : _restoreTo(current_directory()) {
    LOG_TRACE("CWD before changing: " << _restoreTo);
    if (::chdir(directory.c_str()) != 0) {
        throw ErrNoException(errno, "Failed to change directory to: " + directory);
    }
    LOG_TRACE("CWD is now: " << current_directory());
}

WorkingDirectoryRestore::~WorkingDirectoryRestore() {
    // Without a recorded path the process stays in the new directory.
    if (_restoreTo.empty()) {
        return;
    }
    if (::chdir(_restoreTo.c_str()) != 0) {
        LOG_ERROR("Failed to restore directory to " << _restoreTo << ". This is unexpected");
    } else {
        LOG_TRACE("Directory restored to: " << _restoreTo);
    }
}

}  // namespace common
}  // namespace zelvor
