/*
 * Copies HTTP traffic to a diagnostic stream and hides secrets in header lines. Pieces are
 * gathered in write until a line feed arrives; completeLine then prints the line and moves the
 * state from first line to headers to body. Because whole lines are examined, a header name or
 * token split between two calls is still recognised. Body bytes bypass the buffer.
 */
#include "DebugCopy.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "HeaderText.hpp"
#include "QuillonStreams.hpp"

namespace zelvor {
namespace quillon {

const char kRedacted[] = "[redacted]";

namespace {

// True for an empty line as well, which lets completeLine look at the first character after this
// test.
bool blankLine(const std::string& line) {
    return std::all_of(line.begin(), line.end(), isBlank);
}

// Where the line end (CR LF, LF or CR) of a line starts.
std::size_t lineEndAt(const std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) {
        --end;
    }
    return end;
}

// Expects the name in upper case and compares it whole, so COOKIES-ENABLED does not match.
bool secretHeader(const std::string& name) {
    static const char* const kNames[] = {"AUTHORIZATION", "PROXY-AUTHORIZATION", "COOKIE",
                                         "SET-COOKIE"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* secret) { return name == secret; });
}

// Replaces the token after each NTLM or Negotiate scheme name in text[from, to).
std::string redactTokens(const std::string& line, std::size_t from, std::size_t to) {
    // Used only to compare words; the output is taken from the original line, so its case is kept.
    const std::string upperLine = upper(line);
    std::string out = line.substr(0, from);
    std::size_t at = from;
    // For " Negotiate a, NTLM b" the scheme name is copied and "a" replaced; the comma then passes
    // as a separator and NTLM is found in turn, giving " Negotiate [redacted], NTLM [redacted]".
    while (at < to) {
        std::size_t wordEnd = at;
        while (wordEnd < to && !isBlank(line[wordEnd]) && line[wordEnd] != ',') {
            ++wordEnd;
        }
        const std::string word = upperLine.substr(at, wordEnd - at);
        out.append(line, at, wordEnd - at);
        at = wordEnd;
        if (word != "NTLM" && word != "NEGOTIATE") {
            if (at < to) {
                // Copying the separator also moves the loop on when the word was empty.
                out += line[at++];
            }
            continue;
        }
        std::size_t tokenStart = at;
        while (tokenStart < to && isBlank(line[tokenStart])) {
            ++tokenStart;
        }
        std::size_t tokenEnd = tokenStart;
        while (tokenEnd < to && !isBlank(line[tokenEnd]) && line[tokenEnd] != ',') {
            ++tokenEnd;
        }
        out.append(line, at, tokenStart - at);
        // A scheme name without a token, as in a server's first offer, stays as it is.
        if (tokenEnd > tokenStart) {
            out += kRedacted;
        }
        at = tokenEnd;
    }
    out.append(line, to, std::string::npos);
    return out;
}

}  // namespace

std::string redactHeaderLine(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return line;
    }
    const std::size_t contentEnd = std::max(lineEndAt(line), colon + 1);
    std::size_t nameStart = 0;
    while (nameStart < colon && isBlank(line[nameStart])) {
        ++nameStart;
    }
    std::size_t nameEnd = colon;
    while (nameEnd > nameStart && isBlank(line[nameEnd - 1])) {
        --nameEnd;
    }
    if (secretHeader(upper(line.substr(nameStart, nameEnd - nameStart)))) {
        // The value is not looked at, so even an empty one shows as redacted.
        return line.substr(0, colon + 1) + " " + kRedacted + line.substr(contentEnd);
    }
    return redactTokens(line, colon + 1, contentEnd);
}

void DebugCopy::write(const char* data, std::size_t size) {
    while (size > 0) {
        if (_state == State::Body) {
            _out.raw(data, size);
            return;
        }
        const char* lineFeed = static_cast<const char*>(std::memchr(data, '\n', size));
        const std::size_t take = lineFeed != nullptr ? lineFeed - data + 1 : size;
        if (_dropUntilLineEnd) {
            if (lineFeed != nullptr) {
                _dropUntilLineEnd = false;
                // The dropped rest still ends in a line feed, so the next header starts on a line
                // of its own.
                _out.raw("\n", 1);
            }
        } else {
            _pending.append(data, take);
            if (lineFeed != nullptr) {
                completeLine(/*ended=*/true);
            } else if (_pending.size() > kMaxPendingLine) {
                completeLine(/*ended=*/false);
            }
        }
        data += take;
        size -= take;
    }
}

void DebugCopy::flush() {
    if (!_pending.empty()) {
        completeLine(/*ended=*/false);
    }
}

void DebugCopy::completeLine(bool ended) {
    std::string line;
    line.swap(_pending);
    if (_state == State::FirstLine) {
        _out.text(line);
        if (!blankLine(line)) {
            _state = State::Headers;
        }
        return;
    }
    if (blankLine(line) || line[0] == '\r' || line[0] == '\n') {
        _out.text(line);
        // Only a blank line that really ended starts the body; a blank fragment written by flush
        // leaves the state alone.
        if (ended) {
            _state = State::Body;
        }
        return;
    }
    const std::string shown = redactHeaderLine(line);
    _out.text(shown);
    // The rest of an overlong secret line is not shown either.
    if (!ended && shown != line) {
        _dropUntilLineEnd = true;
    }
}

}  // namespace quillon
}  // namespace zelvor
