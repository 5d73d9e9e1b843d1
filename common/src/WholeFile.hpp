#pragma once

#include <string>

namespace zelvor {
namespace common {

// Reads the whole file into `text` in one buffer sized from the file (tool
// output and queue files run to megabytes, and a growing buffer copies them
// again and again). On a failed read `text` holds what was read.
enum class WholeFileRead { Done, CannotOpen, ReadError };
WholeFileRead read_whole_file(const std::string& path, std::string& text);

}  // namespace common
}  // namespace zelvor
