// Whether the file index module runs is not looked up on Windows yet.
#include "NotImplemented.hpp"
#include "items/file/ZelvorModules.hpp"

namespace zelvor {

bool ZelvorFileIndex::isRunning(const boost::filesystem::path&) {
    common::not_implemented_on_this_platform("Finding the running file index");
}

}  // namespace zelvor
