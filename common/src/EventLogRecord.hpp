#pragma once
// The parts of one packed event-log record, as the platform's event-log
// reading call hands them out: a 56-byte fixed part (little-endian numbers),
// then the source and computer names, the user's SID, the insertion strings
// and the data, at offsets the fixed part gives. Records are outside data:
// every offset is checked against the record's own length, and a part that
// does not fit reads as absent.

#include <cstdint>
#include <string>
#include <vector>

namespace zelvor {
namespace common {

const std::uint32_t kEventLogRecordFixedSize = 56;

// The numbers of the fixed part.
struct EventLogRecordFields {
    std::uint32_t Length;
    std::uint32_t Reserved;
    std::uint32_t RecordNumber;
    std::uint32_t TimeGenerated;
    std::uint32_t TimeWritten;
    std::uint32_t EventID;
    std::uint16_t EventType;
    std::uint16_t NumStrings;
    std::uint16_t EventCategory;
    std::uint16_t ReservedFlags;
    std::uint32_t ClosingRecordNumber;
    std::uint32_t StringOffset;
    std::uint32_t UserSidLength;
    std::uint32_t UserSidOffset;
    std::uint32_t DataLength;
    std::uint32_t DataOffset;
};

// The length of the record that starts a batch's `bytesLeft` bytes: at
// least the fixed part, no more than the bytes left, and a multiple of four
// (records are DWORD-aligned). Throws Exception "Failed to read record"
// otherwise, so a damaged batch ends instead of looping or overrunning.
std::uint32_t checked_event_record_length(const unsigned char* record, std::uint32_t bytesLeft);

// Below: `record` has passed checked_event_record_length.
EventLogRecordFields event_record_fields(const unsigned char* record);

// The two NUL-terminated names after the fixed part; both empty when they
// do not end within the record.
void event_record_names(const unsigned char* record, std::string& source, std::string& computer);

// The NumStrings insertion strings from StringOffset, in order; none when
// the offset or one of them does not fit the record.
std::vector<std::string> event_record_strings(const unsigned char* record);

// The UserSidLength bytes at UserSidOffset; false when the record carries
// none (length 0) or they do not fit the record.
bool event_record_sid(const unsigned char* record, std::string& sid);

// Whether SID bytes hold a whole SID by their own count of sub-authorities
// (at least 8 bytes, 8 + 4 per sub-authority), so a check of the SID reads
// nothing beyond them.
bool sid_fits(const std::string& sid);

}  // namespace common
}  // namespace zelvor
