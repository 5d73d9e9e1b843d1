#pragma once

#include <ctime>
#include <string>

namespace zelvor {
namespace pln {

// A pending job file as the runner sees it: ordered by last modification
// time, so a max-priority queue hands out the newest first.
class FileSortedByMTime {
public:
    // Reads the modification time at once; a file-system error propagates.
    explicit FileSortedByMTime(const std::string& path);

    const std::string& filename() const { return _path; }
    std::time_t modificationTime() const { return _modificationTime; }

    bool operator<(const FileSortedByMTime& other) const {
        return _modificationTime < other._modificationTime;
    }

private:
    std::time_t _modificationTime;
    std::string _path;
};

}  // namespace pln
}  // namespace zelvor
