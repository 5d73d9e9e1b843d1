/*
 * Reads the parts of a packed event record straight from its bytes, without casting them to a
 * struct. The length check comes first: it bounds the record by the batch, and the other readers
 * then trust the record's own length as their limit. Names and strings share one helper that finds
 * a NUL within that limit and says where the next text starts. A part that does not fit is logged
 * and given back empty or as false, while a bad record length throws.
 */
#include "EventLogRecord.hpp"

#include <cstring>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace common {

namespace {

// Building the number byte by byte works at any alignment and on any host byte order: 2C 01 00 00
// gives 300. The casts come before the shifts, because a byte promoted to int could be shifted
// into the sign bit.
std::uint32_t dwordAt(const unsigned char* bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint16_t wordAt(const unsigned char* bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The NUL-terminated text at `at`, which must end before `end`; false when
// it does not.
bool textAt(const unsigned char* record, std::uint32_t at, std::uint32_t end, std::string& text,
            std::uint32_t& next) {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge search
    // length if `at` lay past `end`.
    if (at >= end) {
        return false;
    }
    const void* nul = std::memchr(record + at, '\0', end - at);
    if (nul == nullptr) {
        return false;
    }
    const std::uint32_t length =
        static_cast<std::uint32_t>(static_cast<const unsigned char*>(nul) - (record + at));
    text.assign(reinterpret_cast<const char*>(record + at), length);
    // Steps over the NUL: a text "HOST" at 80 leaves `next` at 85. It may equal `end`, and a
    // further read from there then fails.
    next = at + length + 1;
    return true;
}

}  // namespace

std::uint32_t checked_event_record_length(const unsigned char* record, std::uint32_t bytesLeft) {
    // The length field may be read only once the fixed part is known to be there.
    if (bytesLeft < kEventLogRecordFixedSize) {
        throw Exception("Failed to read record: " + std::to_string(bytesLeft) +
                        " bytes left in the batch hold no record");
    }
    const std::uint32_t length = dwordAt(record, 0);
    // A length of 0 would never move a walk forward, and one above bytesLeft would let the part
    // readers run out of the batch.
    if (length < kEventLogRecordFixedSize || length > bytesLeft || length % 4 != 0) {
        throw Exception("Failed to read record: a record length of " + std::to_string(length) +
                        " does not fit the " + std::to_string(bytesLeft) +
                        " bytes left in the batch");
    }
    return length;
}

EventLogRecordFields event_record_fields(const unsigned char* record) {
    EventLogRecordFields f;
    f.Length = dwordAt(record, 0);
    f.Reserved = dwordAt(record, 4);
    f.RecordNumber = dwordAt(record, 8);
    f.TimeGenerated = dwordAt(record, 12);
    f.TimeWritten = dwordAt(record, 16);
    f.EventID = dwordAt(record, 20);
    f.EventType = wordAt(record, 24);
    f.NumStrings = wordAt(record, 26);
    f.EventCategory = wordAt(record, 28);
    f.ReservedFlags = wordAt(record, 30);
    f.ClosingRecordNumber = dwordAt(record, 32);
    f.StringOffset = dwordAt(record, 36);
    f.UserSidLength = dwordAt(record, 40);
    f.UserSidOffset = dwordAt(record, 44);
    f.DataLength = dwordAt(record, 48);
    f.DataOffset = dwordAt(record, 52);
    return f;
}

void event_record_names(const unsigned char* record, std::string& source, std::string& computer) {
    const std::uint32_t length = dwordAt(record, 0);
    std::uint32_t next = 0;
    // The order matters: the second call starts at `next`, which is set only when the first has
    // succeeded.
    if (!textAt(record, kEventLogRecordFixedSize, length, source, next) ||
        !textAt(record, next, length, computer, next)) {
        LOG_WARN("Event record " << dwordAt(record, 8)
                                 << " has source and computer names that overrun its length");
        // The source may already be filled when the computer name fails, so both are cleared to
        // keep a half-read pair from getting out.
        source.clear();
        computer.clear();
    }
}

std::vector<std::string> event_record_strings(const unsigned char* record) {
    const EventLogRecordFields f = event_record_fields(record);
    std::vector<std::string> strings;
    std::uint32_t at = f.StringOffset;
    // With no strings the offset is not looked at, so a record without strings may hold any value
    // there without a warning.
    if (f.NumStrings > 0 && at < kEventLogRecordFixedSize) {
        at = f.Length;  // inside the fixed part: fits nowhere
    }
    for (std::uint16_t i = 0; i < f.NumStrings; ++i) {
        std::string text;
        // `at` goes in by value as the start and by reference as `next`, so a successful read
        // moves it to the following string.
        if (!textAt(record, at, f.Length, text, at)) {
            LOG_WARN("Event record " << f.RecordNumber
                                     << " has insertion strings that overrun its length");
            // Strings already read are dropped too, since a shortened list could pass for a
            // complete one.
            return {};
        }
        strings.push_back(std::move(text));
    }
    return strings;
}

bool event_record_sid(const unsigned char* record, std::string& sid) {
    const EventLogRecordFields f = event_record_fields(record);
    if (f.UserSidLength == 0) {
        LOG_TRACE("0 bytes in SID. Sid offset is :" << f.UserSidOffset);
        return false;
    }
    // Subtracting after the offset is checked avoids a sum that could wrap: 88 + 0xFFFFFFF0 is 72
    // in 32 bits and would seem to fit.
    if (f.UserSidOffset < kEventLogRecordFixedSize || f.UserSidOffset > f.Length ||
        f.UserSidLength > f.Length - f.UserSidOffset) {
        LOG_WARN("Event record " << f.RecordNumber << " has a SID that overruns its length");
        return false;
    }
    sid.assign(reinterpret_cast<const char*>(record + f.UserSidOffset), f.UserSidLength);
    return true;
}

// The size test must come first, as it guards the read of sid[1]. The cast keeps counts above 127
// from turning negative. A count of 2 needs 8 + 4 * 2 = 16 bytes; extra bytes are accepted.
bool sid_fits(const std::string& sid) {
    return sid.size() >= 8 &&
           sid.size() >= 8 + 4 * static_cast<std::size_t>(static_cast<unsigned char>(sid[1]));
}

}  // namespace common
}  // namespace zelvor
