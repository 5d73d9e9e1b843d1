/*
 * Deletes the files of one directory by age, with an inner handler that confines a failure to its
 * entry and an outer one that ends the walk, so callers get no report beyond the log.
 */
#include "program/OldFileSweep.hpp"

#include <boost/filesystem.hpp>

#include "Logging.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace indiscan {
namespace sensor {

void remove_old_files(const std::string& directory, std::time_t cutOff, const SweepTexts& texts) {
    try {
        if (!fs::exists(directory)) {
            return;
        }
        for (fs::directory_iterator it(directory), end; it != end; ++it) {
            try {
                // symlink_status looks at the link itself, so a link to a regular file is skipped
                // and left in place.
                if (!fs::is_regular_file(it->symlink_status())) {
                    continue;
                }
                const fs::path& path = it->path();
                // Inclusive: with a cut-off of 100, a file written at 100 goes and one written at
                // 101 stays.
                if (fs::last_write_time(path) <= cutOff) {
                    LOG_DEBUG(texts.removing << path.string());
                    fs::remove(path);
                } else {
                    LOG_TRACE(texts.keeping << path.string());
                }
            } catch (const std::exception& e) {
                if (texts.entryError != nullptr) {
                    LOG_INFO(texts.entryError << e.what());
                }
            } catch (...) {
            }
        }
    } catch (...) {
        // Several runs sweep at once; a walk that fails is left to the next one.
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
