/*
 * Serves a string held in memory through the seek, read and size calls of a file; these three
 * always return true, and the end shows only as a short read.
 */
#include "PeFile.hpp"

#include <algorithm>
#include <cstring>

#include "Exception.hpp"

namespace zelvor {
namespace common {

PeFile::~PeFile() = default;

PeBytes::PeBytes(std::string bytes) : _bytes(std::move(bytes)) {}

PeBytes::~PeBytes() = default;

bool PeBytes::seek(std::uint64_t offset) {
    _position = offset;
    return true;
}

bool PeBytes::read(void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    // Testing the position first keeps the subtraction below from wrapping round when a seek went
    // past the end.
    if (_position < _bytes.size()) {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(size, _bytes.size() - _position));
        std::memcpy(buffer, _bytes.data() + _position, got);
    }
    _position += got;
    return true;
}

bool PeBytes::size(std::uint64_t& bytes) {
    bytes = _bytes.size();
    return true;
}

void PeBytes::fail(const std::string& message) const {
    throw Exception(message);
}

}  // namespace common
}  // namespace zelvor
