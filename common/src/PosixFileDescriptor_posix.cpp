#include "PosixFileDescriptor.hpp"

#include <unistd.h>

namespace zelvor {
namespace common {

PosixFileDescriptor::~PosixFileDescriptor() {
    if (_descriptor > 0) {
        ::close(_descriptor);
        _descriptor = 0;
    }
}

}  // namespace common
}  // namespace zelvor
