#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "Exception.hpp"
#include "OpenedPath.hpp"
#include "PosixFileDescriptor.hpp"
#include "ScanTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

namespace {

std::string readAll(int descriptor, const std::string& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw common::Exception("Could not read manifest '" + path + "': " + errorText(errno));
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void scanManifest(RuleScanner& scanner, const std::string& manifest) {
    const OpenedPath opened = openNamedPath(manifest, /*allowDirectory=*/false);
    if (!opened.error.empty()) {
        throw common::Exception("Could not read manifest '" + manifest + "': " + opened.error);
    }
    std::string content;
    {
        common::PosixFileDescriptor descriptor(opened.descriptor);
        content = readAll(descriptor, manifest);
    }
    std::istringstream lines(content);
    std::string path;
    while (std::getline(lines, path)) {
        if (path.empty()) {
            continue;
        }
        const OpenedPath file = openNamedPath(path, /*allowDirectory=*/false);
        if (!file.error.empty()) {
            scanner.skip(path, file.error);
            continue;
        }
        common::PosixFileDescriptor descriptor(file.descriptor);
        scanner.scanDescriptor(descriptor, path);
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
