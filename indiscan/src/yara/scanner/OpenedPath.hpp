#pragma once

#include <sys/stat.h>

#include <string>

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// A path named on the command line or in a manifest, links followed, opened
// without blocking and checked after the open: a FIFO, a device or a socket
// is never read, and what was looked at is what got opened.
struct OpenedPath {
    int descriptor = -1;  // owned by the caller when not -1
    struct stat status {};
    std::string error;    // why it could not be opened; empty on success
    int errorNumber = 0;  // the system's error number behind `error`, 0 when none
};

// Opens `path` when it is a regular file or (with allowDirectory) a
// directory; otherwise returns no descriptor and the reason.
OpenedPath openNamedPath(const std::string& path, bool allowDirectory);

// Everything left to read from an open file; throws common::Exception with
// the system's words when a read fails.
std::string readToEnd(int descriptor);

// The system's words for an error number.
std::string errorText(int errorNumber);

// Whether an error number says the scanner ran into a limit of its own
// (descriptors, memory) rather than something of the entry it looked at:
// what is left out for it is no miss.
bool isOwnLimit(int errorNumber);

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
