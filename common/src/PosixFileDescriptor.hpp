#pragma once

namespace zelvor {
namespace common {

// Owns one open file descriptor and closes it on destruction. Descriptors of
// 0 and below own nothing.
class PosixFileDescriptor {
public:
    explicit PosixFileDescriptor(int descriptor) : _descriptor(descriptor) {}
    ~PosixFileDescriptor();

    PosixFileDescriptor(const PosixFileDescriptor&) = delete;
    PosixFileDescriptor& operator=(const PosixFileDescriptor&) = delete;

    operator int() const { return _descriptor; }

private:
    int _descriptor;
};

}  // namespace common
}  // namespace zelvor
