#include "HitLines.hpp"

#include <unistd.h>

#include <cerrno>

#include "Exception.hpp"
#include "OpenedPath.hpp"
#include "indiscan/OpenIocIndicator.hpp"

namespace zelvor {
namespace indiscan {
namespace yarascanner {

std::string escapeLineBreaks(const std::string& text) {
    return sensor::IndicatorResult::formatResult(text);
}

LineSink::~LineSink() = default;

void DescriptorLineSink::writeLine(const std::string& line) {
    // A pipe takes a line of up to PIPE_BUF bytes in one piece; a longer one
    // or a short write to a file goes on from where it stopped.
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(_descriptor, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw common::Exception("Could not write a result line: " + errorText(errno));
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
