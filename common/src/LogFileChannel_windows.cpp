#include "LogFileChannel.hpp"

namespace zelvor {
namespace common {

std::FILE* open_log_file(const std::string& path) {
    return std::fopen(path.c_str(), "ab");
}

}  // namespace common
}  // namespace zelvor
