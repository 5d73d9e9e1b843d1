// The layer's values (the list in PlatformValues.def over the layer's own
// headers) against the platform's: the same list compiled at build time by
// Debian's mingw-w64 cross compiler over its headers, read out of the object
// file it wrote.
#include <gtest/gtest.h>

#include <cstdint>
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
const char* const referenceFile = ZELVOR_PLATFORM_VALUES_FILE;
const char* const whyNoReference = "";
#else
const char* const referenceFile = nullptr;
const char* const whyNoReference = ZELVOR_PLATFORM_VALUES_MISSING;
#endif

const PlatformValue ours[] = {
#include "PlatformValues.def"
};

constexpr std::size_t keySize = ZELVOR_PLATFORM_VALUE_KEY_SIZE;
constexpr std::size_t recordSize = keySize + 8;
static_assert(sizeof(PlatformValue) == recordSize, "a record is a key and 8 bytes, unpadded");

std::string shown(const long long value) {
    std::ostringstream text;
    text << value << " (0x" << std::hex << static_cast<unsigned long long>(value) << ")";
    return text.str();
}

// Every way the platform's records (as the reference program's object file
// holds them) differ from ours, one line each; none when they agree.
std::vector<std::string> differences(const std::vector<PlatformValue>& ourValues,
                                     const std::string& reference) {
    if (reference.size() % recordSize != 0) {
        return {"the platform's values are damaged: " + std::to_string(reference.size()) +
                " bytes are not whole records"};
    }
    std::map<std::string, long long> platform;
    for (std::size_t offset = 0; offset < reference.size(); offset += recordSize) {
        const std::string key(reference.data() + offset, keySize);
        const std::size_t end = key.find('\0');
        if (end == std::string::npos) {
            return {"the platform's values are damaged: record " +
                    std::to_string(offset / recordSize) + " has a key without its end"};
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(reference[offset + keySize + i])}
                     << (8 * i);
        }
        platform.emplace(key.substr(0, end), static_cast<long long>(value));
    }

    std::vector<std::string> found;
    std::set<std::string> checked;
    for (const PlatformValue& value : ourValues) {
        const auto theirs = platform.find(value.key);
        if (theirs == platform.end()) {
            found.push_back(std::string(value.key) + ": not among the platform's values");
        } else if (theirs->second != value.value) {
            found.push_back(std::string(value.key) + ": ours " + shown(value.value) +
                            ", the platform's " + shown(theirs->second));
        }
        checked.insert(value.key);
    }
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

PlatformValue value(const std::string& key, const long long number) {
    PlatformValue made{};
    key.copy(made.key, keySize - 1);
    made.value = number;
    return made;
}

// Records as the reference program's object file holds them.
std::string recordBytes(const std::vector<PlatformValue>& values) {
    std::string bytes;
    for (const PlatformValue& made : values) {
        bytes.append(made.key, keySize);
        for (std::size_t i = 0; i < 8; ++i) {
            bytes += static_cast<char>(static_cast<unsigned long long>(made.value) >> (8 * i));
        }
    }
    return bytes;
}

}  // namespace

TEST(PlatformValues, AgreeWithThePlatformHeaders) {
    if (referenceFile == nullptr) {
        GTEST_SKIP() << whyNoReference;
    }
    std::ifstream in(referenceFile, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << referenceFile;
    const std::string reference{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};

    const std::vector<std::string> found =
        differences({std::begin(ours), std::end(ours)}, reference);
    EXPECT_TRUE(found.empty()) << found.size() << " of the " << std::size(ours)
                               << " values differ from the platform's:\n"
                               << lines(found);
}

TEST(PlatformValues, EveryDifferenceIsReported) {
    const std::vector<PlatformValue> layer = {value("KEY_READ", 0x20019),
                                              value("HKEY_USERS", -2147483645),
                                              value("WAIT_FAILED", 0xFFFFFFFFll)};
    std::string unterminated = recordBytes(layer);
    unterminated.replace(recordSize, keySize, keySize, 'K');

    struct Case {
        const char* what;
        std::string reference;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the same values in another order", recordBytes({layer[2], layer[0], layer[1]}), {}},
        {"a value and a sign that differ",
         recordBytes({value("KEY_READ", 0x20018), layer[1], value("WAIT_FAILED", -1)}),
         {"KEY_READ: ours 131097 (0x20019), the platform's 131096 (0x20018)",
          "WAIT_FAILED: ours 4294967295 (0xffffffff), the platform's -1 (0xffffffffffffffff)"}},
        {"a name on one side only",
         recordBytes({layer[0], layer[2], value("HKEY_CURRENT_CONFIG", -2147483643)}),
         {"HKEY_USERS: not among the platform's values",
          "HKEY_CURRENT_CONFIG: only among the platform's values"}},
        {"an empty object file section",
         "",
         {"KEY_READ: not among the platform's values",
          "HKEY_USERS: not among the platform's values",
          "WAIT_FAILED: not among the platform's values"}},
        {"a cut record",
         recordBytes(layer).substr(0, 2 * recordSize + 5),
         {"the platform's values are damaged: 517 bytes are not whole records"}},
        {"a key without its end",
         unterminated,
         {"the platform's values are damaged: record 1 has a key without its end"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, differences(layer, c.reference)) << c.what;
    }
}
