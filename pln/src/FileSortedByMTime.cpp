/*
 * Reads a file's modification time once, at construction, so later comparisons need no disk
 * access.
 */
#include "FileSortedByMTime.hpp"

#include <boost/filesystem/operations.hpp>

namespace zelvor {
namespace pln {

FileSortedByMTime::FileSortedByMTime(const std::string& path)
    : _modificationTime(boost::filesystem::last_write_time(path)), _path(path) {}

}  // namespace pln
}  // namespace zelvor
