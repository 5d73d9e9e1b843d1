/*
 * Turns a described question into the two texts of a work file. Record functions first write the
 * items as length-prefixed text, throwing when a size does not fit its digits, and the layer
 * functions then encode those bytes. Indicators pass through base64 and percent encoding, features
 * through percent encoding alone.
 */
#include "QuestionEncoder.hpp"

#include <stdexcept>

namespace zelvor {
namespace testing {

namespace {

// Decimal with leading zeros, exactly `width` digits.
std::string fixedWidth(size_t value, size_t width, const char* what) {
    // For example, 3 in a width of 5 becomes "00003", while 100 in a width of 2 throws. Cutting
    // digits off instead would make a reader lose its place in all that follows.
    std::string digits = std::to_string(value);
    if (digits.size() > width) {
        throw std::invalid_argument(std::string(what) + " does not fit " + std::to_string(width) +
                                    " digits");
    }
    return std::string(width - digits.size(), '0') + digits;
}

}  // namespace

// A record is the id, a two-digit field count and then the fields. Id "abcd1234" with one field n,
// 2, "x.y" gives "abcd1234" "01" "00003" "n" "2" "x.y". There are no separators, so the lengths
// alone show where a needle ends.
std::string indicatorRecords(const std::vector<IndicatorSpec>& indicators) {
    std::string out;
    for (const IndicatorSpec& indicator : indicators) {
        if (indicator.id.size() != 8) {
            throw std::invalid_argument("indicator id must be eight bytes: " + indicator.id);
        }
        out += indicator.id;
        out += fixedWidth(indicator.fields.size(), 2, "field count");
        for (const FieldSpec& field : indicator.fields) {
            // Counts the needle's bytes only, not the code and condition that stand between the
            // length and the needle.
            out += fixedWidth(field.needle.size(), 5, "needle length");
            out += field.code;
            out += field.condition;
            out += field.needle;
        }
    }
    return out;
}

std::string featureRecords(const std::vector<FeatureSpec>& features) {
    std::string out;
    for (const FeatureSpec& feature : features) {
        out += feature.tag;
        out += fixedWidth(feature.value.size(), 3, "feature value length");
        out += feature.value;
    }
    return out;
}

std::string base64Padded(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0xFF would otherwise extend its
        // sign over the other bytes of the group.
        const unsigned long group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, placed at the top of a group whose low bits are zero. "ab"
        // gives 0x616200, whose sextets 24, 22 and 8 are "YWI", and one "=" fills up the four
        // characters. A single byte gives two characters and two "=".
        unsigned long group = static_cast<unsigned long>(static_cast<unsigned char>(bytes[i]))
                              << 16;
        if (rest == 2) {
            group |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string percentEncoded(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // Unsigned, so that byte >> 4 stays within 0 to 15 as an index into kHex. A blank, 0x20,
        // becomes "%20".
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                           byte == '.' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// The order matters: base64 can produce "+", "/" and "=", which the percent layer then escapes.
std::string workInputFromRecords(const std::string& records) {
    return percentEncoded(base64Padded(records));
}

std::string workFeaturesFromRecords(const std::string& records) {
    return percentEncoded(records);
}

std::string QuestionSpec::workInput() const {
    return workInputFromRecords(indicatorRecords(indicators));
}

std::string QuestionSpec::workFeatures() const {
    return workFeaturesFromRecords(featureRecords(features));
}

}  // namespace testing
}  // namespace zelvor
