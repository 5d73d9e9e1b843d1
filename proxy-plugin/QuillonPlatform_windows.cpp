// The Windows C-runtime calls of Quillon are not built yet.
#include <stdexcept>

#include "QuillonPlatform.hpp"

namespace zelvor {
namespace quillon {
namespace platform {

namespace {

[[noreturn]] void notImplemented(const std::string& what) {
    throw std::runtime_error(what + " is not implemented on this platform");
}

}  // namespace

void ignoreBrokenPipe() {
    notImplemented("Ignoring broken pipes");
}

void setBinaryMode(std::FILE*) {
    notImplemented("Binary mode of standard streams");
}

std::FILE* openExclusive(const std::string&, bool&) {
    notImplemented("Opening files exclusively");
}

std::FILE* openOwnerOnly(const std::string&, bool) {
    notImplemented("Opening owner-only files");
}

void removeExclusive(std::FILE*, const std::string&) {
    notImplemented("Removing exclusively held files");
}

int receiveBufferSize() {
    notImplemented("The destination receive buffer size");
}

std::size_t readBlock(char*, std::size_t, std::FILE*) {
    notImplemented("Reading blocks of input");
}

}  // namespace platform
}  // namespace quillon
}  // namespace zelvor
