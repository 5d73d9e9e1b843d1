#pragma once

#include <ctime>
#include <string>

namespace zelvor {
namespace indiscan {
namespace sensor {

// What a sweep logs about each file; each text is followed by the path.
struct SweepTexts {
    const char* removing;    // debug level
    const char* keeping;     // trace level
    const char* entryError;  // information level, followed by the error's text; null: silent
};

// Removes the regular files directly in the directory (not in its
// subdirectories) last written at or before the cut-off. A missing directory
// is nothing to do; an entry that fails (perhaps removed by another process
// meanwhile) does not stop the sweep. Never throws.
void remove_old_files(const std::string& directory, std::time_t cutOff, const SweepTexts& texts);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
