#pragma once
// The classic event logs: each a list of records in the order they were
// written, described by their fields (or, for a damaged log, by the bytes
// of a record as they are packed). Part of the description; the read
// position of each open log is run-time state.

#include <map>
#include <string>
#include <vector>

#include "Area.hpp"
#include "zwin/eventlog.h"

namespace zelvor {
namespace platform {
namespace sim {

class EventLogs : public Area {
public:
    struct Record {
        DWORD number = 0;  // 0: one more than the record before it
        DWORD eventId = 0;
        WORD type = EVENTLOG_INFORMATION_TYPE;
        WORD category = 0;
        DWORD generated = 0;  // seconds since 1970
        DWORD written = 0;    // 0: when it was generated
        std::string source;   // texts in UTF-8, read in the ANSI code page
        std::string computer;
        std::vector<std::string> strings;
        std::string sid;   // the SID's bytes (sid_bytes); "" for none
        std::string data;  // bytes
        std::string raw;   // the whole packed record instead of the fields

        Record& id(DWORD value);
        Record& at(DWORD time);
        Record& from(const std::string& sourceName);
        Record& inserts(const std::vector<std::string>& texts);
    };
    class Log {
    public:
        Log& add(Record record);
        const std::vector<Record>& records() const { return _records; }

    private:
        friend class EventLogs;
        std::vector<Record> _records;
    };

    // The log of that name (compared without regard to case), made empty
    // where missing.
    Log& log(const std::string& name);
    const Log* find(const std::string& name) const;

    // Run-time state, for the API bodies: where each open log reads next.
    struct Reader {
        std::string log;
        bool started = false;
        long next = 0;  // index of the record the next sequential read gives
    };
    std::map<ULONG_PTR, Reader> readers;

    const char* section() const override { return "eventLogs"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    std::map<std::string, std::pair<std::string, Log>> _logs;  // folded -> spelled, log
};

// The bytes of a record as ReadEventLogA gives them (EVENTLOGRECORD and what
// follows it, DWORD-aligned), texts in the ANSI code page.
std::string pack_event_record(const EventLogs::Record& record);

// A SID's bytes from its text ("S-1-5-21-...") and back; throws
// std::invalid_argument for a text that is no SID.
std::string sid_bytes(const std::string& text);
std::string sid_text(const std::string& bytes);

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
