#pragma once

#include <cstddef>
#include <string>

namespace zelvor {
namespace quillon {

class Diagnostics;

// What the debug copies show in place of a secret.
extern const char kRedacted[];

// A header line as it may appear in a debug copy: the values of
// Authorization, Proxy-Authorization, Cookie and Set-Cookie, and the token
// after an NTLM or Negotiate scheme name, are replaced by kRedacted. The line
// end is kept; other lines are returned unchanged.
std::string redactHeaderLine(const std::string& line);

// Copies one direction of an HTTP exchange (request or reply, in pieces of
// any size) to the diagnostic stream, header lines redacted. Blank lines
// before the first line are passed on; the first blank line after it starts
// the body, which is copied unchanged.
class DebugCopy {
public:
    explicit DebugCopy(Diagnostics& out) : _out(out) {}
    ~DebugCopy() { flush(); }
    DebugCopy(const DebugCopy&) = delete;
    DebugCopy& operator=(const DebugCopy&) = delete;

    void write(const char* data, std::size_t size);
    // Writes a line that has not ended yet.
    void flush();

    // A header line without a line end longer than this is written in parts.
    static const std::size_t kMaxPendingLine = 16384;

private:
    enum class State { FirstLine, Headers, Body };
    void completeLine(bool ended);

    Diagnostics& _out;
    State _state = State::FirstLine;
    std::string _pending;
    bool _dropUntilLineEnd = false;
};

}  // namespace quillon
}  // namespace zelvor
