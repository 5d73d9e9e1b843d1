#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zelvor {
namespace quillon {

// The diagnostic stream: standard error until the debug log is opened, the
// debug log from then on. Write failures are ignored: diagnostics must never
// stop the relay.
class Diagnostics {
public:
    Diagnostics() = default;
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // Opens the debug log: started afresh when larger than rollOverSize bytes,
    // appended to otherwise, and created readable by its owner only. Returns
    // false (and stays on standard error) when it cannot be opened.
    bool openDebugLog(const std::string& path, int rollOverSize);

    void text(const std::string& text) { raw(text.data(), text.size()); }
    void line(const std::string& text);
    void raw(const char* data, std::size_t size);

private:
    std::FILE* _log = nullptr;
};

// The reply stream: standard output (unbuffered) or the file "stdout".
class ReplyStream {
public:
    ReplyStream() = default;
    ~ReplyStream();
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    void useStandardOutput();
    // Creates or empties the file; false when it cannot be opened.
    bool openFile(const std::string& path);
    // Throws ClientStreamError when the bytes cannot be written.
    void write(const char* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Whether any reply byte has reached the client.
    bool started() const { return _started; }

private:
    std::FILE* _out = nullptr;
    bool _ownsFile = false;
    bool _started = false;
};

}  // namespace quillon
}  // namespace zelvor
