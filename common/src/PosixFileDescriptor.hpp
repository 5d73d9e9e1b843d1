#pragma once

#include <string>

namespace zelvor {
namespace common {

// Owns one open file descriptor and closes it on destruction. Descriptors of
// 0 and below own nothing. Movable: ownership goes with the move.
class PosixFileDescriptor {
public:
    explicit PosixFileDescriptor(int descriptor = -1) : _descriptor(descriptor) {}
    ~PosixFileDescriptor();

    PosixFileDescriptor(const PosixFileDescriptor&) = delete;
    PosixFileDescriptor& operator=(const PosixFileDescriptor&) = delete;
    PosixFileDescriptor(PosixFileDescriptor&& other) noexcept;
    PosixFileDescriptor& operator=(PosixFileDescriptor&& other) noexcept;

    operator int() const { return _descriptor; }
    bool owns() const { return _descriptor > 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release();

private:
    void close();

    int _descriptor;
};

// Opens the path with the flags (and the mode, for new files), again when a
// signal interrupts the call. When it fails the guard owns nothing and errno
// tells why.
PosixFileDescriptor open_descriptor(const std::string& path, int flags, unsigned int mode = 0);

}  // namespace common
}  // namespace zelvor
