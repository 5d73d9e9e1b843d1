#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "DebugCopy.hpp"
#include "Destination.hpp"

namespace zelvor {
namespace quillon {

class AccessLog;
class Diagnostics;
class ReplyStream;
struct Settings;

// Everything a relay session reports to: the settings of the run, its two
// output streams and its access-log record.
struct RelayContext {
    const Settings& settings;
    ReplyStream& reply;
    Diagnostics& diagnostics;
    AccessLog& accessLog;
};

// Relays one HTTP request: reads it from `input`, rewrites its first line and
// some headers, sends it to the destination, and copies the reply to the
// reply stream, once its status line and headers have all arrived. Bad requests, network errors and
// client stream errors are answered inside run(); other errors propagate.
class RelaySession {
public:
    RelaySession(const RelayContext& context, std::FILE* input, const std::string& host, int port);
    // With another destination (the fuzzer's sink).
    RelaySession(const RelayContext& context, std::FILE* input, const std::string& host, int port,
                 std::unique_ptr<Destination> destination);
    ~RelaySession();
    RelaySession(const RelaySession&) = delete;
    RelaySession& operator=(const RelaySession&) = delete;

    void run();

    static const std::size_t kBufferSize = 8192;
    static const std::size_t kBufferFill = kBufferSize - 1;
    static const int kMaxLine = 8189;
    static const std::size_t kBodyBlock = 8190;
    static const int kReceiveBlock = 8191;
    // The reply's status line and headers are gathered up to this size;
    // a reply with no header block within it is relayed unchanged.
    static const std::size_t kMaxReplyHeader = 64 * 1024;

private:
    void relay();
    bool readLine(std::string& line);
    void processHeaderPiece(const std::string& piece);
    void rewriteRequestLine(const std::string& line);
    bool processHeaderLine(const std::string& line, bool request);
    void append(const char* data, std::size_t size);
    void append(const std::string& text) { append(text.data(), text.size()); }
    void sendBuffer();
    void sendBytes(const char* data, std::size_t size);
    void finish();
    void relayReply();
    // The size of the header block at the start of `received` (blank line
    // included), 0 while it has not ended; the first `searchedTo` bytes
    // were searched before.
    static std::size_t replyHeaderSize(const std::string& received, std::size_t searchedTo);
    // Reads the status and headers of a complete header block.
    void readReplyHeader(const char* block, std::size_t headerSize);
    void answerFailure(const std::string& name, const std::string& detail);
    void writeErrorReply(const std::string& reply);
    void trace(const std::string& text);
    std::string label() const;

    const RelayContext _context;
    std::FILE* _input;
    std::string _host;
    int _port;
    std::unique_ptr<Destination> _destination;
    bool _connected = false;

    char _buffer[kBufferSize];
    std::size_t _used = 0;

    long long _contentLength = -1;
    bool _chunked = false;
    bool _requestLineSeen = false;
    bool _headerBlockEnded = false;
    int _status = -1;

    DebugCopy _intoProxy;
    DebugCopy _toTarget;
    DebugCopy _toClient;
};

}  // namespace quillon
}  // namespace zelvor
