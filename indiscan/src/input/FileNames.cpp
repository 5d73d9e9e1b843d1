/*
 * Screens names byte by byte, with isPlainFileName adding whole-name rules to the shared check.
 */
#include "input/FileNames.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

bool isUnsafeInFileName(const std::string& text) {
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // bytes.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('"') == std::string::npos &&
           !isUnsafeInFileName(name);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
