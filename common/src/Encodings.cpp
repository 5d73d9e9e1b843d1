#include "Encodings.hpp"

#include <cstring>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace common {

const char* const RFC2396::toHex = "0123456789ABCDEF";

namespace {

bool isUnreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::strchr("-_.!~*'()|", c) != nullptr && c != '\0';
}

bool isReserved(unsigned char c) { return c != '\0' && std::strchr("$&+,/;=?@", c) != nullptr; }

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each character; -1 outside the alphabet. "=" counts as 0.
struct Base64Table {
    signed char value[256];
    Base64Table() {
        std::memset(value, -1, sizeof(value));
        for (int i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
        }
        value[static_cast<unsigned char>('=')] = 0;
    }
};

const Base64Table kBase64Table;

}  // namespace

bool RFC2396::tryFromHex(char c, char& value) {
    if (c >= '0' && c <= '9') {
        value = static_cast<char>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<char>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<char>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

std::string RFC2396::encode(const char* text, bool encodeReserved) {
    if (text == nullptr || *text == '\0') {
        return std::string();
    }
    const size_t length = std::strlen(text);
    if (length > kMaxInput) {
        throw Exception("Input too large to encode");
    }
    std::string out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isUnreserved(c) || (!encodeReserved && isReserved(c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += toHex[c >> 4];
            out += toHex[c & 0x0F];
        }
    }
    return out;
}

std::string RFC2396::decode(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::string();
    }
    const size_t length = std::strlen(text);
    if (length > kMaxInput) {
        throw Exception("Input too large to decode");
    }
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        char high = 0;
        char low = 0;
        const bool highOk = i + 1 < length && tryFromHex(text[i + 1], high);
        const bool lowOk = highOk && i + 2 < length && tryFromHex(text[i + 2], low);
        if (!lowOk) {
            const size_t offending = highOk ? i + 2 : i + 1;
            if (offending < length) {
                LOG_WARN("Offending character to decode: " << text[offending]);
            }
            throw Exception("Invalid escape at or near index " + std::to_string(i));
        }
        out += static_cast<char>((high << 4) | low);
        i += 2;
    }
    return out;
}

std::string base64_encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    unsigned int buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kBase64Alphabet[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0) {
        out += kBase64Alphabet[(buffer << (6 - bits)) & 0x3F];
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned int buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        const signed char value = kBase64Table.value[c];
        if (value < 0) {
            throw Base64DecodeError();
        }
        buffer = (buffer << 6) | static_cast<unsigned int>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace common
}  // namespace zelvor
