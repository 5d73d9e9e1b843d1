/*
 * Builds one well-formed record in memory, then damages copies of it one field at a time and
 * checks what the parser makes of them. A bad record length must throw the read error, while a bad
 * offset, count or part length must leave the other parts readable. Since the good record is known
 * to parse in full, a part that goes missing can be put down to the damage. The SID size check is
 * tested separately, on bare SID bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EventLogRecord.hpp"
#include "Exception.hpp"

using namespace zelvor::common;

namespace {

// Overwrites four bytes in little-endian order and does not grow the string, so the bytes must
// already be there.
void putDword(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Rounds the size up to a multiple of four: 85 becomes 88, and 88 stays as it is.
void padToDword(std::string& bytes) {
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
}

// The explicit 16 is needed because the bytes include NULs. The second byte counts two
// sub-authorities, so 8 + 4 * 2 = 16 is exactly a whole SID.
const std::string kSid("\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00\x20\x02\x00\x00", 16);

// A record packed as the platform packs one: names, SID, strings, data,
// padding and the length once more. Offsets of the fixed part (bytes).
const std::size_t kLength = 0, kNumStrings = 26, kStringOffset = 36, kSidLength = 40,
                  kSidOffset = 44;

// Appends the parts first, noting where they start, and fills in the fixed part afterwards. With
// the defaults the names end at 85 and are padded to 88, the SID takes 88 to 104, the strings end
// at 117 and are padded to 120, and the closing length makes 124 bytes.
std::string packed(const std::vector<std::string>& strings = {"first", "", "third"},
                   const std::string& sid = kSid) {
    std::string bytes(kEventLogRecordFixedSize, '\0');
    bytes += std::string("Service Control Manager") + '\0' + "HOST" + '\0';
    padToDword(bytes);
    const std::size_t sidAt = bytes.size();
    bytes += sid;
    const std::size_t stringsAt = bytes.size();
    for (const std::string& text : strings) {
        bytes += text + '\0';
    }
    padToDword(bytes);
    bytes += std::string(4, '\0');
    // The size is final only from here on, since nothing is appended below.
    putDword(bytes, kLength, static_cast<std::uint32_t>(bytes.size()));
    putDword(bytes, 8, 42);           // RecordNumber
    putDword(bytes, 20, 0x40001B58);  // EventID
    // Sets just the low byte of the 16-bit count, so a caller may pass at most 255 strings.
    bytes[kNumStrings] = static_cast<char>(strings.size());
    putDword(bytes, kStringOffset, static_cast<std::uint32_t>(stringsAt));
    putDword(bytes, kSidLength, static_cast<std::uint32_t>(sid.size()));
    putDword(bytes, kSidOffset, static_cast<std::uint32_t>(sidAt));
    putDword(bytes, bytes.size() - 4, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// The pointer is good only while the string lives and is not resized.
const unsigned char* at(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// What the part readers returned for one record. `hasSid` keeps the reader's own answer, apart
// from the bytes it gave.
struct Parts {
    std::string source, computer;
    std::vector<std::string> strings;
    bool hasSid;
    std::string sid;
};

// Runs the part readers without the length check, so the record's length field must be true to its
// size. The damage done to records passed here leaves that field alone.
Parts partsOf(const std::string& record) {
    Parts parts;
    event_record_names(at(record), parts.source, parts.computer);
    parts.strings = event_record_strings(at(record));
    parts.hasSid = event_record_sid(at(record), parts.sid);
    return parts;
}

}  // namespace

TEST(EventLogRecord, AWellFormedRecordGivesEveryPart) {
    const std::string record = packed();
    ASSERT_EQ(record.size(), checked_event_record_length(at(record), record.size()));
    const EventLogRecordFields fields = event_record_fields(at(record));
    EXPECT_EQ(42u, fields.RecordNumber);
    EXPECT_EQ(0x40001B58u, fields.EventID);
    const Parts parts = partsOf(record);
    EXPECT_EQ("Service Control Manager", parts.source);
    EXPECT_EQ("HOST", parts.computer);
    // The empty middle string must keep its place, or the strings after it would shift.
    EXPECT_EQ((std::vector<std::string>{"first", "", "third"}), parts.strings);
    ASSERT_TRUE(parts.hasSid);
    EXPECT_EQ(kSid, parts.sid);
    EXPECT_TRUE(sid_fits(parts.sid));
}

// Lengths that would loop on the same record, run past the batch or leave
// the next record misaligned end the batch with the read error.
TEST(EventLogRecord, ALengthThatDoesNotFitTheBatchIsAReadError) {
    const std::string record = packed();
    const std::uint32_t size = static_cast<std::uint32_t>(record.size());
    // The good record has 124 bytes. 0 and 55 are shorter than the fixed part, 128 is aligned but
    // too long, and 122 fits but is no multiple of four. With 40 bytes left there is no room for a
    // fixed part, whatever the length says. 0xFFFFFFFC is a multiple of four, so it must fail on
    // size.
    const struct {
        std::uint32_t length;
        std::uint32_t bytesLeft;
    } cases[] = {
        {0, size}, {55, size}, {size + 4, size}, {size - 2, size}, {size, 40}, {0xFFFFFFFC, size},
    };
    for (const auto& c : cases) {
        std::string damaged = record;
        putDword(damaged, kLength, c.length);
        try {
            checked_event_record_length(at(damaged), c.bytesLeft);
            ADD_FAILURE() << c.length << " in " << c.bytesLeft << " bytes was taken";
        } catch (const Exception& e) {
            // Compares the 21 characters of the common prefix, because the rest of the message
            // differs with the case.
            EXPECT_EQ(0, std::strncmp("Failed to read record", e.what(), 21)) << e.what();
        }
    }
}

// Offsets and counts outside the record read as absent parts, never as
// bytes beyond it (the sanitizer would see those).
TEST(EventLogRecord, PartsOutsideTheRecordReadAsAbsent) {
    const std::string good = packed();
    const std::uint32_t length = static_cast<std::uint32_t>(good.size());
    // The three flags say which parts must still be readable after the damage. A claim of 200
    // strings runs on through the padding and the closing length until the record ends, and then
    // the three good strings are lost as well.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        bool names, strings, sid;
    } cases[] = {
        {"names without their NULs",
         [](std::string& r) {
             // Overwrites everything after the fixed part, closing length included, so that no NUL
             // is left to end a name. The string count and SID length are then zeroed, as those
             // parts are gone too.
             std::memset(&r[kEventLogRecordFixedSize], 'x', r.size() - kEventLogRecordFixedSize);
             putDword(r, kNumStrings, 0);
             putDword(r, kSidLength, 0);
         },
         false, false, false},
        {"strings from past the end",
         [length](std::string& r) { putDword(r, kStringOffset, length + 8); }, true, false, true},
        {"strings from inside the fixed part",
         [](std::string& r) { putDword(r, kStringOffset, 8); }, true, false, true},
        {"more strings than there are",
         [](std::string& r) { r[kNumStrings] = static_cast<char>(200); }, true, false, true},
        {"a SID that wraps around", [](std::string& r) { putDword(r, kSidLength, 0xFFFFFFF0); },
         true, true, false},
        {"a SID from past the end", [length](std::string& r) { putDword(r, kSidOffset, length); },
         true, true, false},
        {"no SID, whatever its offset",
         [](std::string& r) {
             // A length of 0 means no SID, so the wild offset must not be used.
             putDword(r, kSidLength, 0);
             putDword(r, kSidOffset, 0xFFFFFFFF);
         },
         true, true, false},
    };
    for (const auto& c : cases) {
        // Starts again from the good record, so damage does not add up from case to case.
        std::string record = good;
        c.damage(record);
        const Parts parts = partsOf(record);
        EXPECT_EQ(c.names, !parts.source.empty()) << c.what;
        EXPECT_EQ(c.names, !parts.computer.empty()) << c.what;
        EXPECT_EQ(c.strings, !parts.strings.empty()) << c.what;
        EXPECT_EQ(c.sid, parts.hasSid) << c.what;
    }
}

TEST(EventLogRecord, SidBytesFitOnlyWithAllTheirSubAuthorities) {
    EXPECT_TRUE(sid_fits(kSid));
    EXPECT_FALSE(sid_fits(kSid.substr(0, 12)));      // two parts said, one there
    // This and the empty string fail on the eight-byte minimum, before the count byte is read.
    EXPECT_FALSE(sid_fits(std::string("\x01", 1)));  // no room for the count
    EXPECT_FALSE(sid_fits(""));
}
