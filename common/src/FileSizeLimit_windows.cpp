#include "FileSizeLimit.hpp"

namespace zelvor {
namespace common {

// Windows has no file-size limit signal: a write beyond a quota fails anyway.
struct FileSizeLimitFailsWrites::Previous {};

FileSizeLimitFailsWrites::FileSizeLimitFailsWrites() = default;

FileSizeLimitFailsWrites::~FileSizeLimitFailsWrites() = default;

}  // namespace common
}  // namespace zelvor
