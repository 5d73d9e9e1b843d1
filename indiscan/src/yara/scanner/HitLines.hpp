#pragma once

#include <string>

namespace zelvor {
namespace indiscan {
namespace yarascanner {

// A path as one line can carry it: CR and LF become "%0D" and "%0A" (the
// sensor's own rule for result text), so a name cannot start a line of its own.
std::string escapeLineBreaks(const std::string& text);

// Where the "rule<blank>target" lines go, each whole line at once.
class LineSink {
public:
    virtual ~LineSink();
    // `line` ends with its line feed.
    virtual void writeLine(const std::string& line) = 0;
};

// Writes each line to a descriptor with one write call as soon as it is
// found: the reader of a capture file sees whole lines while the scan runs,
// and a scan ended by a signal loses none that were found. A failed write
// throws common::Exception.
class DescriptorLineSink : public LineSink {
public:
    explicit DescriptorLineSink(int descriptor) : _descriptor(descriptor) {}
    void writeLine(const std::string& line) override;

private:
    int _descriptor;
};

}  // namespace yarascanner
}  // namespace indiscan
}  // namespace zelvor
