#include "PosixFileDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelvor {
namespace common {

PosixFileDescriptor::~PosixFileDescriptor() {
    close();
}

PosixFileDescriptor::PosixFileDescriptor(PosixFileDescriptor&& other) noexcept
    : _descriptor(other.release()) {}

PosixFileDescriptor& PosixFileDescriptor::operator=(PosixFileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        _descriptor = other.release();
    }
    return *this;
}

int PosixFileDescriptor::release() {
    const int descriptor = _descriptor;
    _descriptor = -1;
    return descriptor;
}

void PosixFileDescriptor::close() {
    if (_descriptor > 0) {
        // errno stays as it was: callers read it after a failed open or read
        // while guards go out of scope.
        const int error = errno;
        ::close(_descriptor);
        errno = error;
    }
    _descriptor = -1;
}

PosixFileDescriptor open_descriptor(const std::string& path, int flags, unsigned int mode) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    } while (descriptor < 0 && errno == EINTR);
    return PosixFileDescriptor(descriptor);
}

}  // namespace common
}  // namespace zelvor
