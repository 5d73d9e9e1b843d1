/*
 * Keeps event logs by folded name, each a list of records, and turns a record into the bytes of an
 * EVENTLOGRECORD. Tests fill a log through the chained setters and add(), or load() does the same
 * from a description, where SIDs and data stand as hexadecimal. pack_event_record lays out the
 * bytes, and a record with raw bytes bypasses that layout. sid_bytes and sid_text convert a SID
 * between its text and binary forms.
 */
#include "EventLogs.hpp"

#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Text.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

const size_t kFixedPart = sizeof(EVENTLOGRECORD);

// Writes the lowest byte first, so 0x12345678 becomes 78 56 34 12. The four bytes must already
// exist in the string.
void putDword(std::string& bytes, size_t at, DWORD value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void padToDword(std::string& bytes) {
    while (bytes.size() % 4 != 0) {
        bytes += '\0';
    }
}

}  // namespace

EventLogs::Record& EventLogs::Record::id(DWORD value) {
    eventId = value;
    return *this;
}

EventLogs::Record& EventLogs::Record::at(DWORD time) {
    generated = time;
    return *this;
}

EventLogs::Record& EventLogs::Record::from(const std::string& sourceName) {
    source = sourceName;
    return *this;
}

EventLogs::Record& EventLogs::Record::inserts(const std::vector<std::string>& texts) {
    strings = texts;
    return *this;
}

EventLogs::Log& EventLogs::Log::add(Record record) {
    // Number 0 stands for not numbered: the first record gets 1, one after number 7 gets 8. A
    // number given by the caller is kept without comparing it to the others.
    if (record.number == 0) {
        record.number = _records.empty() ? 1 : _records.back().number + 1;
    }
    _records.push_back(std::move(record));
    return *this;
}

EventLogs::Log& EventLogs::log(const std::string& name) {
    // Creates the log on first use. The name keeps the spelling of that first call, while later
    // calls find it in any case.
    auto& entry = _logs[foldNarrow(name)];
    if (entry.first.empty()) {
        entry.first = name;
    }
    return entry.second;
}

const EventLogs::Log* EventLogs::find(const std::string& name) const {
    const auto it = _logs.find(foldNarrow(name));
    return it == _logs.end() ? nullptr : &it->second.second;
}

void EventLogs::reset() {
    _logs.clear();
    readers.clear();
}

void EventLogs::save(boost::property_tree::ptree& out) const {
    for (const auto& entry : _logs) {
        boost::property_tree::ptree log;
        log.put("log", entry.second.first);
        boost::property_tree::ptree records;
        for (const Record& r : entry.second.second.records()) {
            boost::property_tree::ptree record;
            record.put("number", r.number);
            // Raw bytes are the whole packed record, so only they and the number are worth
            // writing.
            if (!r.raw.empty()) {
                record.put("raw", hex_of(r.raw));
                records.push_back({"", record});
                continue;
            }
            record.put("eventId", r.eventId);
            record.put("type", r.type);
            record.put("category", r.category);
            record.put("generated", r.generated);
            record.put("written", r.written);
            record.put("source", r.source);
            record.put("computer", r.computer);
            boost::property_tree::ptree strings;
            for (const std::string& text : r.strings) {
                strings.push_back({"", boost::property_tree::ptree(text)});
            }
            record.add_child("strings", strings);
            record.put("sid", hex_of(r.sid));
            record.put("data", hex_of(r.data));
            records.push_back({"", record});
        }
        log.add_child("records", records);
        out.push_back({"", log});
    }
}

void EventLogs::load(const boost::property_tree::ptree& in) {
    for (const auto& item : in) {
        // Made before its records are looked at, so a log without records still exists after
        // loading.
        Log& target = log(item.second.get<std::string>("log"));
        const auto records = item.second.get_child_optional("records");
        // The conditional yields a copy of the records, or an empty tree when there are none, and
        // the loop keeps that copy alive until it ends.
        for (const auto& entry : records ? *records : boost::property_tree::ptree()) {
            const boost::property_tree::ptree& r = entry.second;
            Record record;
            record.number = r.get<DWORD>("number", 0);
            record.raw = bytes_of_hex(r.get<std::string>("raw", ""));
            record.eventId = r.get<DWORD>("eventId", 0);
            record.type = r.get<WORD>("type", EVENTLOG_INFORMATION_TYPE);
            record.category = r.get<WORD>("category", 0);
            record.generated = r.get<DWORD>("generated", 0);
            record.written = r.get<DWORD>("written", 0);
            record.source = r.get<std::string>("source", "");
            record.computer = r.get<std::string>("computer", "");
            if (const auto strings = r.get_child_optional("strings")) {
                for (const auto& text : *strings) {
                    record.strings.push_back(text.second.data());
                }
            }
            // A SID by its text or by its bytes in hexadecimal.
            const std::string sid = r.get<std::string>("sid", "");
            // save() writes hexadecimal, which cannot begin with "S-", so the prefix tells the two
            // forms apart.
            record.sid = sid.compare(0, 2, "S-") == 0 ? sid_bytes(sid) : bytes_of_hex(sid);
            record.data = bytes_of_hex(r.get<std::string>("data", ""));
            target.add(record);
        }
    }
}

// Appends the variable parts behind a zeroed fixed part, noting each offset from the record's
// start, then fills the fixed part in. With a 56-byte fixed part, source "App" and computer "PC"
// end at 63 and are padded to 64, where SID and strings begin if there is no SID. One string "x"
// puts the data at 66; with no data, padding gives 68 and the closing length makes 72.
std::string pack_event_record(const EventLogs::Record& r) {
    if (!r.raw.empty()) {
        return r.raw;
    }
    std::string bytes(kFixedPart, '\0');
    bytes += ansi(widen(r.source)) + '\0';
    bytes += ansi(widen(r.computer)) + '\0';
    // Puts the SID at a multiple of four; it is the only variable part aligned this way, as
    // strings and data follow directly.
    padToDword(bytes);
    const size_t sidAt = bytes.size();
    bytes += r.sid;
    const size_t stringsAt = bytes.size();
    for (const std::string& text : r.strings) {
        bytes += ansi(widen(text)) + '\0';
    }
    const size_t dataAt = bytes.size();
    bytes += r.data;
    padToDword(bytes);
    bytes += std::string(4, '\0');  // the length once more
    // Taken after the padding and the last four bytes, because the length counts them too.
    const DWORD length = static_cast<DWORD>(bytes.size());

    EVENTLOGRECORD fixed = {};
    fixed.Length = length;
    fixed.Reserved = 0x654c664c;  // "LfLe", as the platform writes it
    fixed.RecordNumber = r.number;
    fixed.TimeGenerated = r.generated;
    // A written time of 0 counts as not given and takes the generated time.
    fixed.TimeWritten = r.written ? r.written : r.generated;
    fixed.EventID = r.eventId;
    fixed.EventType = r.type;
    fixed.NumStrings = static_cast<WORD>(r.strings.size());
    fixed.EventCategory = r.category;
    fixed.StringOffset = static_cast<DWORD>(stringsAt);
    fixed.UserSidLength = static_cast<DWORD>(r.sid.size());
    fixed.UserSidOffset = static_cast<DWORD>(sidAt);
    fixed.DataLength = static_cast<DWORD>(r.data.size());
    fixed.DataOffset = static_cast<DWORD>(dataAt);
    // Done once nothing more is appended, since appending can move the string's buffer.
    std::memcpy(&bytes[0], &fixed, kFixedPart);
    putDword(bytes, bytes.size() - 4, length);
    return bytes;
}

// Splits the text at its hyphens and packs the numbers. "S-1-5-32-544" gives revision 01, count
// 02, authority 00 00 00 00 00 05, then 20 00 00 00 and 20 02 00 00, 16 bytes in all.
std::string sid_bytes(const std::string& text) {
    std::vector<unsigned long long> parts;
    size_t at = 0;
    if (text.compare(0, 2, "S-") != 0) {
        throw std::invalid_argument("not a SID: " + text);
    }
    at = 2;
    // The bound includes the size so that a trailing hyphen, as in "S-1-", yields an empty part
    // and is refused.
    while (at <= text.size()) {
        const size_t end = text.find('-', at);
        const std::string part = text.substr(at, end == std::string::npos ? end : end - at);
        // Checked here because stoull itself would accept a sign or leading blanks.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) {
            throw std::invalid_argument("not a SID: " + text);
        }
        parts.push_back(std::stoull(part));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    // Needs revision 1, an authority and at most 15 further numbers. The size test comes first, as
    // the subtraction would wrap around below 2.
    if (parts.size() < 2 || parts.size() - 2 > 15 || parts[0] != 1) {
        throw std::invalid_argument("not a SID: " + text);
    }
    std::string bytes;
    bytes += static_cast<char>(1);
    bytes += static_cast<char>(parts.size() - 2);
    for (int i = 5; i >= 0; --i) {  // the authority, big-endian
        bytes += static_cast<char>((parts[1] >> (8 * i)) & 0xFF);
    }
    for (size_t i = 2; i < parts.size(); ++i) {
        std::string sub(4, '\0');
        putDword(sub, 0, static_cast<DWORD>(parts[i]));
        bytes += sub;
    }
    return bytes;
}

// The reverse of sid_bytes, except that it takes any revision byte.
std::string sid_text(const std::string& bytes) {
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // The second byte counts the sub-authorities, so a count of 2 demands exactly 16 bytes. The
    // test for 8 comes first so that this byte exists.
    if (bytes.size() < 8 || bytes.size() != 8 + 4 * static_cast<size_t>(byte(1))) {
        throw std::invalid_argument("not the bytes of a SID");
    }
    unsigned long long authority = 0;
    for (size_t i = 2; i < 8; ++i) {
        authority = (authority << 8) | byte(i);
    }
    std::string text = "S-" + std::to_string(byte(0)) + "-" + std::to_string(authority);
    for (size_t i = 8; i < bytes.size(); i += 4) {
        // The top byte is widened to DWORD before its shift, because as an int a value of 0x80 or
        // more would run into the sign bit.
        const DWORD sub = byte(i) | (byte(i + 1) << 8) | (byte(i + 2) << 16) |
                          (static_cast<DWORD>(byte(i + 3)) << 24);
        text += "-" + std::to_string(sub);
    }
    return text;
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
