/*
 * Creates a directory path from the top down, one private level at a time, so that no new parent
 * gets wider permissions than the directory asked for.
 */
#include <boost/filesystem/operations.hpp>
#include <vector>

#include "QueueFiles.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace pln {

bool make_private_directories(const fs::path& directory) {
    std::vector<fs::path> missing;
    for (fs::path level = directory; !level.empty() && !fs::exists(level);
         level = level.parent_path()) {
        missing.push_back(level);
    }
    // The levels were collected deepest first: for a/b/c with only a present, the list is a/b/c,
    // a/b. Walking it backwards makes each parent before its child.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        make_private_directory(*level);
    }
    // A level that someone else made meanwhile is no failure, so the final state decides; a plain
    // file at the path gives false.
    return fs::is_directory(directory);
}

}  // namespace pln
}  // namespace zelvor
