/*
 * Relays one HTTP request from a stdio stream to a destination and copies the reply back, turning
 * the failures it handles into a short error reply or a diagnostic line. run() wraps relay(),
 * which passes header lines through the rewriting and filtering steps and then reads the body in
 * blocks. Both go through append() into one buffer, and sendBytes() connects when the first bytes
 * leave it. finish() empties the buffer, resets the parsing fields and starts relayReply(), which
 * uses the same header parser for the reply. _requestLineSeen and _connected are not reset, so one
 * object serves one request.
 */
#include "RelaySession.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AccessLog.hpp"
#include "HTTPException.hpp"
#include "HeaderText.hpp"
#include "QuillonPlatform.hpp"
#include "QuillonSettings.hpp"
#include "QuillonStreams.hpp"

namespace zelvor {
namespace quillon {

namespace {

// Serves both as the environment variable's name and as the header's name. It is matched against
// names already in upper case, so it must stay in capitals.
const char kServerHeader[] = "ZELVOR_SERVER";
const char kTraceFence[] = "=========";

// Statuses whose replies end with their headers. relayReply() stops there without waiting for
// more, because a 304 may state the length of a body that never comes.
bool noBodyStatus(int status) {
    return status == 204 || status == 205 || status == 304;
}

}  // namespace

// Creating the destination does not connect it; sendBytes() calls connect() when the first bytes
// go out.
RelaySession::RelaySession(const RelayContext& context, std::FILE* input, const std::string& host,
                           int port)
    : RelaySession(context, input, host, port, makeTcpDestination(host, port)) {}

RelaySession::RelaySession(const RelayContext& context, std::FILE* input, const std::string& host,
                           int port, std::unique_ptr<Destination> destination)
    : _context(context),
      _input(input),
      _host(host),
      _port(port),
      _destination(std::move(destination)),
      _intoProxy(context.diagnostics),
      _toTarget(context.diagnostics),
      _toClient(context.diagnostics) {}

RelaySession::~RelaySession() = default;

void RelaySession::run() {
    // Handlers are tried from top to bottom, so where one of these types derives from another, the
    // derived one has to stand first.
    try {
        relay();
    } catch (const HTTPBadRequest& e) {
        const std::string message = e.what();
        writeErrorReply("HTTP/1.1 400 Bad Request\r\nContent-Length: " +
                        std::to_string(message.size()) + " \r\n\r\n" + message + "\r\n\r\n");
    } catch (const DestinationNotFound& e) {
        _context.diagnostics.text(e.what());
    } catch (const ClientStreamError& e) {
        _context.diagnostics.line(e.what());
    } catch (const HTTPException& e) {
        answerFailure(e.what(), e.what());
    } catch (const Poco::Exception& e) {
        // The client is shown only the exception's general name; the full text with its details
        // goes no further than the diagnostic line.
        answerFailure(e.name(), e.displayText());
    }
}

// A failure of the destination or of the connection: a 502 reply while the
// client has seen nothing yet; afterwards an error reply would land in the
// middle of the reply, so only the diagnostic line is written.
void RelaySession::answerFailure(const std::string& name, const std::string& detail) {
    if (_context.reply.started()) {
        _context.diagnostics.line("Error relaying the reply.  Exception: " + detail);
        return;
    }
    writeErrorReply("HTTP/1.1 502 Bad Gateway\r\nContent-Length: " + std::to_string(name.size()) +
                    " \r\n\r\n" + name + "\r\n");
}

// Called from the handlers in run(), where a new exception would not reach the neighbouring
// handlers and would leave run(). A client stream that fails here is therefore caught on the spot.
void RelaySession::writeErrorReply(const std::string& reply) {
    try {
        _context.reply.write(reply);
    } catch (const ClientStreamError& e) {
        _context.diagnostics.line(e.what());
    }
}

std::string RelaySession::label() const {
    return kTraceFence + _context.accessLog.requestId() + " " + nowMicroseconds();
}

void RelaySession::trace(const std::string& text) {
    _context.diagnostics.line(label() + text);
}

// Takes the header lines first and then the body in blocks until the input ends; the request's
// Content-Length does not decide how much is read. Input that ends inside the header block still
// goes to finish(), with nothing added to close the block.
void RelaySession::relay() {
    const Settings& settings = _context.settings;
    std::string line;
    while (!_headerBlockEnded) {
        if (!readLine(line)) {
            finish();
            return;
        }
        if (settings.debugIntoProxy) {
            _intoProxy.write(line.data(), line.size());
        }
        processHeaderPiece(line);
    }
    // A full block is 8190 bytes, one less than the 8191 at which append() bypasses the buffer, so
    // it is copied in once the older bytes have been flushed.
    std::vector<char> block(kBodyBlock);
    while (true) {
        const std::size_t read = platform::readBlock(block.data(), kBodyBlock, _input);
        if (read > 0) {
            if (settings.debugIntoProxy) {
                _intoProxy.write(block.data(), read);
            }
            append(block.data(), read);
        }
        // A short read stops the loop both at the end of the input and on a read error. ferror()
        // tells them apart, and throwing before finish() leaves the buffered rest unsent.
        if (read < kBodyBlock) {
            break;
        }
    }
    if (std::ferror(_input)) {
        throw ClientStreamError("Error reading the request from standard input");
    }
    finish();
}

// Returns the line with its line feed, or without one when the input ends first. False means that
// not a single byte was left, so a blank line still counts as a line.
bool RelaySession::readLine(std::string& line) {
    line.clear();
    while (line.size() < static_cast<std::size_t>(kMaxLine)) {
        const int c = std::getc(_input);
        if (c == EOF) {
            break;
        }
        line += static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    if (line.empty() && std::ferror(_input)) {
        throw ClientStreamError("Error reading the request from standard input");
    }
    // The limit includes the line feed: 8188 characters and a line feed pass, while 8189
    // characters without one pass only if the input ends right there.
    if (line.size() == static_cast<std::size_t>(kMaxLine) && line.back() != '\n') {
        // Read on as a line of its own, the rest could end the header block
        // early and carry headers past the filters.
        const int next = std::getc(_input);
        if (next != EOF) {
            throw HTTPBadRequest("Header line longer than " + std::to_string(kMaxLine) + " bytes");
        }
    }
    return !line.empty();
}

void RelaySession::processHeaderPiece(const std::string& piece) {
    // Blank lines skipped in loose mode leave the flag unset, so the next line is tried as the
    // request line again.
    if (!_requestLineSeen) {
        rewriteRequestLine(piece);
    } else if (processHeaderLine(piece, /*request=*/true)) {
        _headerBlockEnded = true;
    }
}

// Forwards the method, the shortened path and the rest of the line as three pieces. "GET
// /a/b/c/real?x HTTP/1.1" goes out as "GET /real?x HTTP/1.1", since the fourth slash starts the
// real path.
void RelaySession::rewriteRequestLine(const std::string& line) {
    std::size_t start = 0;
    if (_context.settings.looseInterpretation) {
        start = skipBlanks(line, 0);
        if (start == line.size()) {
            return;  // a blank line before the request line
        }
    }
    const std::size_t firstSpace = line.find(' ', start);
    if (firstSpace == std::string::npos) {
        throw HTTPBadRequest("First line of request must contain a space. First line is: " + line);
    }
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos) {
        throw HTTPBadRequest("first line of request must contain two spaces");
    }
    // The host puts three path segments of its own before the real path.
    std::size_t fourthSlash = std::string::npos;
    int slashes = 0;
    // The search runs past the path into the protocol version. For "GET /a/b/c HTTP/1.1" the
    // fourth slash is the one in "HTTP/1.1", behind the second space, so the path becomes "/". The
    // same happens when there is no fourth slash, as npos is larger than any position.
    for (std::size_t i = firstSpace + 1; i < line.size(); ++i) {
        if (line[i] == '/' && ++slashes == 4) {
            fourthSlash = i;
            break;
        }
    }
    const std::string uri = fourthSlash < secondSpace
                                ? line.substr(fourthSlash, secondSpace - fourthSlash)
                                : std::string("/");
    append(line.substr(start, firstSpace + 1 - start));
    append(uri);
    append(line.substr(secondSpace));
    _requestLineSeen = true;

    AccessLog& accessLog = _context.accessLog;
    // Starts at the space before the path and keeps the three leading segments, so the access log
    // is given the path as it arrived, not as it is forwarded.
    const std::string requestText = line.substr(firstSpace, secondSpace - firstSpace);
    accessLog.setRequestText(requestText);
    accessLog.writeRequestRecord();
    if (_context.settings.debugState) {
        trace(" URI = " + requestText + kTraceFence);
    }

    // Goes out directly after the request line, ahead of the client's headers. processHeaderLine()
    // drops client headers whose name contains this one, so the value comes from the environment.
    if (const char* server = std::getenv(kServerHeader)) {
        append(std::string(kServerHeader) + ": " + server + "\r\n");
    }
}

// Handles one header line of the request or the reply and returns true when it ends the header
// block. Request lines are forwarded from here unless filtered or replaced. Reply lines are only
// read for their length and encoding, because relayReply() passes the reply's bytes on itself.
bool RelaySession::processHeaderLine(const std::string& line, bool request) {
    if (line.compare(0, 2, "\r\n") == 0) {
        if (request) {
            append(line);
        }
        return true;
    }
    // readReplyHeader() cuts lines at the line feed, so the reply's blank line arrives here as a
    // lone carriage return. A request's bare line feed is forwarded as a full CRLF.
    if (!line.empty() && (line[0] == '\r' || line[0] == '\n')) {
        if (request) {
            append("\r\n");
        }
        return true;
    }
    // Leading blanks are skipped and not forwarded, so an indented line is checked as a header of
    // its own and not as a continuation of the line before.
    const std::size_t start = skipBlanks(line, 0);
    if (start == line.size()) {
        // Ends the header block, so the destination must see it end too.
        if (request) {
            append("\r\n");
        }
        return true;
    }
    const std::size_t colon = line.find(':', start);
    // A space between the start of the name and the colon is refused, so "Host : x" fails. Without
    // any space find() gives npos, which is not below the colon's position.
    if (colon == std::string::npos || line.find(' ', start) < colon) {
        throw HTTPBadRequest("Invalidly formated header line");
    }
    const std::string name = upper(line.substr(start, colon - start));
    if (_context.settings.stripAcceptEncodingHeader &&
        name.find("ACCEPT-ENCODING") != std::string::npos) {
        return false;
    }
    if (name.find(kServerHeader) != std::string::npos) {
        return false;
    }
    // With host "app.test" and port 8080 the destination receives "HOST: app.test:8080" in place
    // of the client's line.
    if (request && _context.settings.hostSubstitution && name == "HOST") {
        append("HOST: " + _host + ":" + std::to_string(_port) + "\r\n");
        return false;
    }
    // The first length found counts and later ones are ignored, which is why finish() has to
    // restore -1 before the reply is parsed. A negative value becomes 0, as -1 is reserved for "no
    // length given".
    if (_contentLength == -1 && name == "CONTENT-LENGTH") {
        const std::size_t value = skipBlanks(line, colon + 1);
        if (value < line.size()) {
            const long long length = std::strtoll(line.c_str() + value, nullptr, 10);
            _contentLength = std::max(0LL, length);
        }
    }
    if (name == "TRANSFER-ENCODING") {
        const std::size_t value = skipBlanks(line, colon + 1);
        // Seven is the length of "chunked". The word must be followed by a blank or the end of the
        // line, so "chunkedx" does not match.
        if (line.size() - value >= 7 && upper(line.substr(value, 7)) == "CHUNKED" &&
            (line.size() - value == 7 || isBlank(line[value + 7]))) {
            _chunked = true;
        }
    }
    if (request) {
        append(line.data() + start, line.size() - start);
    }
    return false;
}

// Collects small pieces so that they leave together, and keeps their order by flushing older bytes
// before a piece that would not fit. With 8000 bytes held, a piece of 191 reaches 8191 and flushes
// first, while one of 190 is still added. _used thus stays at 8190 or less, which keeps the
// subtraction in finish() from wrapping.
void RelaySession::append(const char* data, std::size_t size) {
    if (_used > 0 && _used + size >= kBufferFill) {
        sendBuffer();
    }
    if (size >= kBufferFill) {
        sendBytes(data, size);  // longer than the whole buffer: straight on
        return;
    }
    std::memcpy(_buffer + _used, data, size);
    _used += size;
}

void RelaySession::sendBuffer() {
    sendBytes(_buffer, _used);
    _used = 0;
}

// Connects on first use, so a request refused while it still fits in the buffer never reaches the
// destination.
void RelaySession::sendBytes(const char* data, std::size_t size) {
    if (!_connected) {
        // A failed name lookup gets a type of its own because run() only logs it, whereas other
        // network errors go to answerFailure().
        try {
            _destination->connect();
        } catch (const Poco::Net::DNSException& e) {
            throw DestinationNotFound("Error connecting to destination.  Exception: " +
                                      e.displayText());
        }
        _connected = true;
        if (_context.settings.debugRequestToTarget) {
            _context.diagnostics.text("\n=========\n");
        }
    }
    std::size_t sent = 0;
    while (sent < size) {
        // send() takes its size as an int, so larger amounts are cut into pieces, and a partial
        // send continues where it stopped. A count below 1 has to throw, or the loop would never
        // end.
        const int piece = static_cast<int>(std::min<std::size_t>(size - sent, INT_MAX));
        const int count = _destination->send(data + sent, piece);
        if (count < 1) {
            throw Poco::Net::NetException("the destination took no more bytes");
        }
        sent += static_cast<std::size_t>(count);
    }
    if (_context.settings.debugRequestToTarget) {
        _toTarget.write(data, size);
    }
}

// Runs once the input has ended. The request's last bytes must be sent before the sending side is
// shut down, and the parsing fields reset before relayReply() fills them again.
void RelaySession::finish() {
    const Settings& settings = _context.settings;
    // Reached with the flag unset when the input was empty or, in loose mode, held only blank
    // lines.
    if (!_requestLineSeen) {
        throw HTTPBadRequest("First line of request must contain a space. First line is: ");
    }
    if (kBufferFill - _used < 4) {
        sendBuffer();
    }
    if (settings.debugIntoProxy) {
        _intoProxy.flush();
        _context.diagnostics.text("\n=========\n");
    }
    // A request that fitted in the buffer connects only here and goes out in one piece.
    sendBuffer();
    if (settings.debugRequestToTarget) {
        _toTarget.flush();
        _context.diagnostics.text("\n=========\n");
    }
    // From here on they describe the reply.
    _contentLength = -1;
    _chunked = false;
    _headerBlockEnded = false;
    if (settings.shutdownSendAfterTransfer) {
        _destination->shutdownSend();
    }
    relayReply();
}

// Gathers the reply until its header block is complete, reads status, length and encoding from it,
// then passes body bytes on as they arrive. It stops at the stated length, at the last chunk,
// after the headers of a status without a body, or when the server sends nothing more.
void RelaySession::relayReply() {
    const Settings& settings = _context.settings;
    ReplyStream& reply = _context.reply;
    if (settings.debugState) {
        trace(" Waiting for client response via receiveBytes");
    }
    std::vector<char> block(kReceiveBlock);
    // The status line and headers, gathered until the blank line after them.
    std::string header;
    long long total = 0;
    long long body = 0;
    bool headerRead = false;
    while (true) {
        int received = 0;
        // A reset or a timeout counts as the end of the reply: what has been relayed stands, and
        // no error reply is made.
        try {
            received = _destination->receive(block.data(), kReceiveBlock);
        } catch (const Poco::Net::ConnectionResetException&) {
            received = 0;
        } catch (const Poco::TimeoutException&) {
            received = 0;
        }
        if (received < 1) {
            // The server ended before its header block did: what came is
            // relayed as it came.
            reply.write(header.data(), header.size());
            break;
        }
        total += received;
        if (settings.debugResponseToClient) {
            _toClient.write(block.data(), received);
        }
        const char* bodyStart = block.data();
        std::size_t bodySize = static_cast<std::size_t>(received);
        if (!headerRead) {
            header.append(block.data(), bodySize);
            const std::size_t headerSize = replyHeaderSize(header, header.size() - bodySize);
            // Only a header block that has not ended yet can wait for more data. One that ended
            // beyond the bound makes `header` larger than the bound too, so it falls through to
            // the unchanged relay.
            if (headerSize == 0 || headerSize > kMaxReplyHeader) {
                if (header.size() < kMaxReplyHeader) {
                    continue;
                }
                // No header block this side of the bound: not a reply to read,
                // so it and the rest go on unchanged until the server closes.
                reply.write(header.data(), header.size());
                header.clear();
                headerRead = true;
                continue;
            }
            try {
                readReplyHeader(header.data(), headerSize);
            } catch (const HTTPException&) {
                reply.write(header.data(), header.size());
                throw;
            }
            headerRead = true;
            // -1 means that the status line had no space, and then no status is recorded.
            if (_status != -1) {
                _context.accessLog.setStatus(_status);
            }
            if (noBodyStatus(_status)) {
                reply.write(header.data(), header.size());
                break;
            }
            reply.write(header.data(), headerSize);
            // The body bytes that came with the header block's end.
            bodySize = header.size() - headerSize;
            // The blank line ended in this block, since earlier blocks were searched without
            // finding it, so the body bytes are this block's tail. With 300 bytes held, 500
            // received and a header block of 450, 800 - 450 = 350 body bytes start at offset 500 -
            // 350 = 150.
            bodyStart = block.data() + (received - static_cast<int>(bodySize));
            header.clear();
        }
        const long long newBody = body + static_cast<long long>(bodySize);
        // Bytes beyond the stated length are dropped. With a length of 100, 80 bytes relayed and a
        // block of 50, only 20 are written; `body` then becomes 130 and the loop ends.
        if (_contentLength < 0 || newBody <= _contentLength) {
            reply.write(bodyStart, bodySize);
        } else if (body < _contentLength) {
            reply.write(bodyStart, static_cast<std::size_t>(_contentLength - body));
        }
        body = newBody;
        // Stopping at the stated length avoids waiting on a server that keeps the connection open.
        // A length of 0 ends the loop straight after the headers.
        if (_contentLength >= 0 && body >= _contentLength) {
            if (settings.debugState) {
                trace(" Breaking loop: totalBytesRead:" + std::to_string(total) +
                      " messageBodyBytesRead:" + std::to_string(body) +
                      " bytesRead=" + std::to_string(received) + kTraceFence);
            }
            break;
        }
        if (_chunked && received > 4 &&
            std::memcmp(block.data() + received - 5, "0\r\n\r\n", 5) == 0) {
            if (settings.debugState) {
                trace(std::string(" Breaking, read last chunk. ") + kTraceFence);
            }
            break;
        }
        if (settings.debugState) {
            trace(" current: messageBodyBytesRead=" + std::to_string(body) +
                  " and contentLength=" + std::to_string(_contentLength) +
                  " bytesRead=" + std::to_string(received) + kTraceFence);
        }
    }
    if (settings.debugState || settings.debugResponseToClient) {
        _toClient.flush();
        trace(" Finished: totalBytesRead:" + std::to_string(total) +
              " messageBodyBytesRead:" + std::to_string(body) + kTraceFence);
    }
}

// Stepping back three bytes finds a blank line split between blocks. If 200 searched bytes ended
// in "\r\n\r", the search restarts at 197, matches there once the line feed arrives, and the size
// is 201.
std::size_t RelaySession::replyHeaderSize(const std::string& received, std::size_t searchedTo) {
    static const char kBlankLine[] = "\r\n\r\n";
    // The blank line may have begun in what was searched already.
    const std::size_t from = searchedTo < 3 ? 0 : searchedTo - 3;
    const std::size_t at = received.find(kBlankLine, from, 4);
    return at == std::string::npos ? 0 : at + 4;
}

// Splits the block at its line feeds; each piece keeps its carriage return. The first piece is the
// status line, and the others go to processHeaderLine(), which fills _contentLength and _chunked
// for relayReply().
void RelaySession::readReplyHeader(const char* block, std::size_t headerSize) {
    const bool debugState = _context.settings.debugState;
    std::size_t at = 0;
    bool statusLine = true;
    while (at < headerSize) {
        const char* lineFeed =
            static_cast<const char*>(std::memchr(block + at, '\n', headerSize - at));
        const std::size_t pieceEnd = lineFeed != nullptr ? lineFeed - block : headerSize;
        const std::string piece(block + at, pieceEnd - at);
        at = pieceEnd + 1;
        if (statusLine) {
            statusLine = false;
            if (debugState) {
                _context.diagnostics.text("\nStatus Line$" + piece);
            }
            const std::size_t space = piece.find(' ');
            if (space != std::string::npos) {
                // For "HTTP/1.1 200 OK" the number is read from behind the first space and gives
                // 200. A long can be wider than an int, so the value is clamped before the cast.
                const long status = std::strtol(piece.c_str() + space + 1, nullptr, 10);
                _status =
                    static_cast<int>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, status)));
            }
            continue;
        }
        if (debugState) {
            _context.diagnostics.text("\nHeader$" + redactHeaderLine(piece));
        }
        if (processHeaderLine(piece, /*request=*/false)) {
            break;
        }
    }
}

}  // namespace quillon
}  // namespace zelvor
