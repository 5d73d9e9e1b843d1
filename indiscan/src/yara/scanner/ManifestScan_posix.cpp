/*
 * Scans the files a manifest names, in its order. The manifest is read whole before the first file
 * is scanned, and failing to open or read it throws. An entry that cannot be opened is noted on
 * the scanner and the loop goes on.
 */
#include <sstream>

#include "Exception.hpp"
#include "OpenedPath.hpp"
#include "PosixFileDescriptor.hpp"
#include "ScanTargets.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

void scanManifest(RuleScanner& scanner, const std::string& manifest) {
    const OpenedPath opened = openNamedPath(manifest, /*allowDirectory=*/false);
    if (!opened.error.empty()) {
        throw common::Exception("Could not read manifest '" + manifest + "': " + opened.error);
    }
    std::string content;
    {
        common::PosixFileDescriptor descriptor(opened.descriptor);
        try {
            content = readToEnd(descriptor);
        } catch (const common::Exception& e) {
            throw common::Exception("Could not read manifest '" + manifest + "': " + e.what());
        }
    }
    std::istringstream lines(content);
    std::string path;
    // Only the line feed is cut off, so a carriage return or blank stays part of the path.
    while (std::getline(lines, path)) {
        if (path.empty()) {
            continue;
        }
        const OpenedPath file = openNamedPath(path, /*allowDirectory=*/false);
        if (!file.error.empty()) {
            // Running out of descriptors here marks the scan incomplete; a file that is gone is
            // merely noted.
            scanner.skip(path, file.error, isOwnLimit(file.errorNumber));
            continue;
        }
        common::PosixFileDescriptor descriptor(file.descriptor);
        scanner.scanFile(descriptor, file.status, path);
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
