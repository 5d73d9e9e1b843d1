// Fuzzes the event-log record parser: any bytes as one batch of packed
// records, walked as the reader walks a batch. Every part it reads lies
// inside its record (the sanitizer sees any read past the input, which
// libFuzzer holds in a block of its exact size), the walk ends, and the only
// error is the one a damaged batch gives.
// Seeds: batches of records packed as the platform packs them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EventLogRecord.hpp"
#include "Exception.hpp"
#include "Logging.hpp"

using namespace zelvor::common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_logging_level(LOGGING_OFF);
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    // A batch buffer starts DWORD-aligned, as the reader's does.
    std::vector<unsigned char> batch(data, data + size);
    std::uint32_t left = static_cast<std::uint32_t>(size);
    const unsigned char* record = batch.data();
    while (left > 0) {
        std::uint32_t length = 0;
        try {
            length = checked_event_record_length(record, left);
        } catch (const Exception& e) {
            if (std::strncmp(e.what(), "Failed to read record", 21) != 0) {
                std::abort();
            }
            break;
        }
        const EventLogRecordFields fields = event_record_fields(record);
        if (fields.Length != length || length < kEventLogRecordFixedSize || length % 4 != 0) {
            std::abort();
        }
        std::string source;
        std::string computer;
        event_record_names(record, source, computer);
        // The names follow each other, and so do the strings; the strings
        // may lie over the names.
        std::size_t characters = 0;
        for (const std::string& text : event_record_strings(record)) {
            characters += text.size() + 1;
        }
        std::string sid;
        if (event_record_sid(record, sid) && sid.size() > length) {
            std::abort();
        }
        if (source.size() + computer.size() + 2 > length || characters > length) {
            std::abort();
        }
        sid_fits(sid);
        record += length;
        left -= length;
    }
    return 0;
}
