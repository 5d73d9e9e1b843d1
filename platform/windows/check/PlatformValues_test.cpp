// The layer's values (the list in PlatformValues.def over the layer's own
// headers) against the platform's: the same list compiled at build time by
// Debian's mingw-w64 cross compiler over its headers, read out of the object
// file it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformHeaders.h"
#include "PlatformValues.h"

namespace {

#ifdef ZELVOR_PLATFORM_VALUES_FILE
// The build defines either the path of the reference records or the reason there are none; a null
// path makes the comparison test skip with that reason.
const char* const referenceFile = ZELVOR_PLATFORM_VALUES_FILE;
const char* const whyNoReference = "";
#else
const char* const referenceFile = nullptr;
const char* const whyNoReference = ZELVOR_PLATFORM_VALUES_MISSING;
#endif

// Every entry of the list expands to one or more initializers, each with its own trailing comma.
// The key is the spelled-out name, which is what pairs a record here with the platform's.
const PlatformValue ours[] = {
#include "PlatformValues.def"
};

// A record as the reference program lays it out (pinned there by static
// assertions): little-endian numbers, wide text in 2-byte units.
constexpr std::size_t keySize = ZELVOR_PLATFORM_VALUE_KEY_SIZE;
constexpr std::size_t textSize = ZELVOR_PLATFORM_VALUE_TEXT_SIZE;
// Written as numbers because offsetof and sizeof would describe this compiler's record, whose wide
// text may take 4 bytes a unit. They follow from the fields: 160 + 8 = 168, 168 + 16 = 184, 184 +
// 128 = 312, and 312 + 2 * 128 = 568.
constexpr std::size_t valueAt = 160;
constexpr std::size_t guidAt = 168;
constexpr std::size_t textAt = 184;
constexpr std::size_t wideTextAt = 312;
constexpr std::size_t recordSize = 568;

// One value of either side, each kind rendered as text (zero when absent).
struct Value {
    std::string key;
    long long number = 0;
    std::string guid;
    std::string text;
    std::string wideText;
};

std::string guidText(const std::uint32_t data1, const std::uint16_t data2,
                     const std::uint16_t data3, const unsigned char* data4) {
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the NUL.
    char shown[39];
    std::snprintf(shown, sizeof shown, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                  data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                  data4[6], data4[7]);
    return shown;
}

// Wide text as printable ASCII; every other unit (and the backslash) as \uXXXX.
template <typename Unit>
std::string wideText(const Unit* units, const std::size_t count) {
    std::string shown;
    // The count bounds the walk even when no zero unit ends the text. The unit type is a parameter
    // because our records hold wchar_t and the platform's are read as 16-bit numbers.
    for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
        const auto unit = static_cast<std::uint32_t>(units[i]);
        if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
            shown += static_cast<char>(unit);
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unit);
            shown += escaped;
        }
    }
    return shown;
}

Value ourValue(const PlatformValue& record) {
    // Brings our record into the same rendered form as the platform's, so the two can be compared
    // although their layouts in memory differ.
    return {record.key, record.value,
            guidText(record.guid.data1, record.guid.data2, record.guid.data3, record.guid.data4),
            record.text, wideText(record.wideText, textSize)};
}

std::uint64_t littleEndian(const std::string& bytes, const std::size_t at, const std::size_t size) {
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The step through unsigned char matters where char is signed: a byte 0xFF would otherwise
        // widen to all ones and overwrite the higher bytes. The bytes 19 00 02 00 give 0x20019.
        number |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return number;
}

// The field of `size` bytes at `at` up to its first NUL; false when it has none.
bool terminated(const std::string& bytes, const std::size_t at, const std::size_t size,
                std::string& field) {
    field = bytes.substr(at, size);
    const std::size_t end = field.find('\0');
    // A field without a NUL is handed back empty, so callers go by the result, not by the text.
    field.resize(end == std::string::npos ? 0 : end);
    return end != std::string::npos;
}

// Every way the platform's records (as the reference program's object file
// holds them) differ from ours, one line each; none when they agree.
std::vector<std::string> differences(const std::vector<Value>& ourValues,
                                     const std::string& reference) {
    // The object file pads the section to its alignment with zero bytes.
    const std::size_t records = reference.size() / recordSize;
    // Whatever follows the last whole record must be zero. Five records and 24 bytes of padding
    // pass (2864 / 568 gives 5), while 1141 bytes give two records and 5 bytes of a third one's
    // key, which is reported as damage. With no bytes left over the search finds nothing.
    if (reference.find_first_not_of('\0', records * recordSize) != std::string::npos) {
        return {"the platform's values are damaged: " + std::to_string(reference.size()) +
                " bytes are not whole records"};
    }
    std::map<std::string, Value> platform;
    for (std::size_t at = 0; at < records * recordSize; at += recordSize) {
        Value theirs;
        std::vector<std::uint16_t> units(textSize);
        for (std::size_t i = 0; i < textSize; ++i) {
            units[i] =
                static_cast<std::uint16_t>(littleEndian(reference, at + wideTextAt + 2 * i, 2));
        }
        // C accepts a string literal that fills its array exactly and drops the NUL, which C++
        // rejects, so this check is needed for the platform's side. Shorter literals are padded
        // with zeros, hence a last wide unit of zero shows that the text ends inside its field.
        if (!terminated(reference, at, keySize, theirs.key) ||
            !terminated(reference, at + textAt, textSize, theirs.text) || units.back() != 0) {
            return {"the platform's values are damaged: record " + std::to_string(at / recordSize) +
                    " has a text without its end"};
        }
        // Eight bytes of 0xFF become -1 here, so a sign-extended value stays distinct from
        // 4294967295.
        theirs.number = static_cast<long long>(littleEndian(reference, at + valueAt, 8));
        unsigned char data4[8];
        // The last eight bytes of a GUID are a plain byte array and are taken in order; the three
        // fields before them are little-endian numbers.
        reference.copy(reinterpret_cast<char*>(data4), 8, at + guidAt + 8);
        theirs.guid = guidText(
            static_cast<std::uint32_t>(littleEndian(reference, at + guidAt, 4)),
            static_cast<std::uint16_t>(littleEndian(reference, at + guidAt + 4, 2)),
            static_cast<std::uint16_t>(littleEndian(reference, at + guidAt + 6, 2)), data4);
        theirs.wideText = wideText(units.data(), units.size());
        // A key that occurs twice keeps its first record.
        platform.emplace(theirs.key, theirs);
    }

    std::vector<std::string> found;
    // Our keys are gathered here so that the second pass can find the names the platform alone
    // has.
    std::set<std::string> checked;
    for (const Value& value : ourValues) {
        checked.insert(value.key);
        const auto theirs = platform.find(value.key);
        if (theirs == platform.end()) {
            found.push_back(value.key + ": not among the platform's values");
            continue;
        }
        // Compares the rendered texts and adds a line for each kind that differs. The kinds a
        // record does not use are zero or empty on both sides, so they add nothing.
        const auto differ = [&](const std::string& ourText, const std::string& platformText) {
            if (ourText != platformText) {
                found.push_back(value.key + ": ours " + ourText + ", the platform's " +
                                platformText);
            }
        };
        // Decimal shows the sign and hex the bits: -1 reads "-1 (0xffffffffffffffff)".
        const auto number = [](const long long n) {
            std::ostringstream shown;
            shown << n << " (0x" << std::hex << static_cast<unsigned long long>(n) << ")";
            return shown.str();
        };
        differ(number(value.number), number(theirs->second.number));
        differ(value.guid, theirs->second.guid);
        differ('"' + value.text + '"', '"' + theirs->second.text + '"');
        differ("L\"" + value.wideText + '"', "L\"" + theirs->second.wideText + '"');
    }
    // These lines come after the ones for our values, in key order, since the map is sorted; the
    // tests compare the whole list and depend on that order.
    for (const auto& theirs : platform) {
        if (checked.count(theirs.first) == 0) {
            found.push_back(theirs.first + ": only among the platform's values");
        }
    }
    return found;
}

std::string lines(const std::vector<std::string>& found) {
    std::string text;
    for (const std::string& line : found) {
        text += "  " + line + "\n";
    }
    return text;
}

// Records as the reference program's object file holds them.
std::string recordBytes(const std::vector<PlatformValue>& values) {
    // Written field by field, because a plain copy of the structure would carry this compiler's
    // wchar_t size into the bytes. The order of the calls below is the record's layout.
    std::string bytes;
    const auto put = [&bytes](const std::uint64_t number, const std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            bytes += static_cast<char>(number >> (8 * i));
        }
    };
    for (const PlatformValue& made : values) {
        // The explicit length copies the whole array with its zero padding; without it the copy
        // would stop at the first NUL and shift the fields behind it.
        bytes.append(made.key, keySize);
        put(static_cast<std::uint64_t>(made.value), 8);
        put(made.guid.data1, 4);
        put(made.guid.data2, 2);
        put(made.guid.data3, 2);
        bytes.append(reinterpret_cast<const char*>(made.guid.data4), 8);
        bytes.append(made.text, textSize);
        for (const wchar_t unit : made.wideText) {
            // Keeps the low 16 bits of the unit, which is the width the reader expects.
            put(static_cast<std::uint64_t>(unit), 2);
        }
    }
    return bytes;
}

}  // namespace

TEST(PlatformValues, AgreeWithThePlatformHeaders) {
    if (referenceFile == nullptr) {
        GTEST_SKIP() << whyNoReference;
    }
    // Binary mode, so that no byte of the records is translated.
    std::ifstream in(referenceFile, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << referenceFile;
    const std::string reference{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};

    std::vector<Value> layer;
    for (const PlatformValue& record : ours) {
        layer.push_back(ourValue(record));
    }
    const std::vector<std::string> found = differences(layer, reference);
    EXPECT_TRUE(found.empty()) << found.size() << " of the " << layer.size()
                               << " values differ from the platform's:\n"
                               << lines(found);
}

TEST(PlatformValues, EveryDifferenceIsReported) {
    // One record for each kind of value, plus a second number whose top bit is set within 32 bits,
    // to tell an unsigned value from a sign-extended one.
    const PlatformValue records[] = {
        {"KEY_READ", 0x20019, {}, "", L""},
        {"WAIT_FAILED", 0xFFFFFFFFll, {}, "", L""},
        {"szOID_X", 0, {}, "1.2.840", L""},
        {"NAME_W", 0, {}, "", L"NTLM\u00e9"},
        {"ACTION",
         0,
         {0xaac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0, 0xc0, 0x4f, 0xc2, 0x95, 0xee}},
         "",
         L""},
    };
    std::vector<Value> layer;
    for (const PlatformValue& record : records) {
        layer.push_back(ourValue(record));
    }
    const std::vector<PlatformValue> same(std::begin(records), std::end(records));
    std::vector<PlatformValue> changed = same;
    changed[0].value = 0x20018;
    // The low 32 bits equal those of 0xFFFFFFFF, so this differs only when all 64 bits are
    // compared.
    changed[1].value = -1;
    // Index 6 is the last digit, which turns 1.2.840 into 1.2.841.
    changed[2].text[6] = '1';
    changed[3].wideText[4] = L'e';
    changed[4].guid.data4[7] = 0xef;
    std::string unterminated = recordBytes(same);
    // Fills the text field of the second record, number 1 counted from zero, with 128 letters and
    // no NUL.
    unterminated.replace(recordSize + textAt, textSize, textSize, 'K');

    struct Case {
        const char* what;
        std::string reference;
        std::vector<std::string> expected;
    };
    // The expected lines are compared word for word and in order, so a change to the wording or
    // the order in differences() has to be made here too.
    const Case cases[] = {
        {"the same values in another order",
         recordBytes({same[4], same[2], same[0], same[3], same[1]}),
         {}},
        {"a number, a sign, a text, a wide text and a GUID that differ",
         recordBytes(changed),
         {"KEY_READ: ours 131097 (0x20019), the platform's 131096 (0x20018)",
          "WAIT_FAILED: ours 4294967295 (0xffffffff), the platform's -1 (0xffffffffffffffff)",
          "szOID_X: ours \"1.2.840\", the platform's \"1.2.841\"",
          "NAME_W: ours L\"NTLM\\u00E9\", the platform's L\"NTLMe\"",
          "ACTION: ours {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}, "
          "the platform's {00AAC56B-CD44-11D0-8CC2-00C04FC295EF}"}},
        {"a name on one side only",
         recordBytes({same[0],
                      same[2],
                      same[3],
                      same[4],
                      {"HKEY_CURRENT_CONFIG", -2147483643, {}, "", L""}}),
         {"WAIT_FAILED: not among the platform's values",
          "HKEY_CURRENT_CONFIG: only among the platform's values"}},
        {"an empty object file section",
         "",
         {"KEY_READ: not among the platform's values",
          "WAIT_FAILED: not among the platform's values",
          "szOID_X: not among the platform's values", "NAME_W: not among the platform's values",
          "ACTION: not among the platform's values"}},
        {"the section padded to its alignment", recordBytes(same) + std::string(24, '\0'), {}},
        {"a cut record",
         recordBytes(same).substr(0, 2 * recordSize + 5),
         {"the platform's values are damaged: 1141 bytes are not whole records"}},
        {"a text without its end",
         unterminated,
         {"the platform's values are damaged: record 1 has a text without its end"}},
    };
    for (const Case& c : cases) {
        // Non-fatal, so the remaining cases still run after one fails.
        EXPECT_EQ(c.expected, differences(layer, c.reference)) << c.what;
    }
}
