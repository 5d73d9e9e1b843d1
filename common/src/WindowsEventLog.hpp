#pragma once
// One classic event log of the local computer, read a batch at a time
// through the ANSI event-log calls, and the texts of its records: names,
// event type, category and message (from the message libraries the event
// source registered, loaded as data) and the account of the record's user.
// Texts stay in the system's ANSI code page; account names are UTF-8.

#include <windows.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "Containers.hpp"

namespace zelvor {
namespace common {

// The registry value under an event source's key that lists its libraries.
enum _EventLogResourceType {
    EventLogResource_Category = 1,   // "CategoryMessageFile"
    EventLogResource_Parameter = 2,  // "ParameterMessageFile"
    EventLogResource_Event = 3,      // "EventMessageFile"
};

// One message library, loaded as a data file; freed by the destructor.
class EventLogResources {
public:
    typedef boost::shared_ptr<EventLogResources> Ptr;

    // Throws WindowsLastErrorException "Failed to open resource dll".
    explicit EventLogResources(const std::string& dllName);
    virtual ~EventLogResources();
    EventLogResources(const EventLogResources&) = delete;
    EventLogResources& operator=(const EventLogResources&) = delete;

    // The expanded library paths the source's registry value lists, in
    // order; false when there is no key or value (or a value that is no
    // text).
    static bool tryFindDllNames(const std::string& logName, const std::string& sourceName,
                                _EventLogResourceType type, Vector<std::string>::Ptr& dllNames);

    // The message's text with the insertion strings filled in, trimmed;
    // throws Exception when the library (or the system) has no such id.
    std::string getString(std::uint32_t messageId, const Vector<std::string>::Ptr& strings);

private:
    HMODULE _hResource;
    std::string _dllName;
};

class WindowsEventLog {
public:
    typedef boost::shared_ptr<WindowsEventLog> Ptr;
    typedef Vector<EventLogResources::Ptr> ResourceList;

    // Throws WindowsLastErrorException "Failed to open event log".
    explicit WindowsEventLog(const std::string& logName);
    virtual ~WindowsEventLog();
    WindowsEventLog(const WindowsEventLog&) = delete;
    WindowsEventLog& operator=(const WindowsEventLog&) = delete;

    std::string logName() const { return _logName; }
    // Newest first, from the next batch on.
    void setReadBackwards();
    // The next record, valid until the next call; null at the end of the log.
    // A read that fails, and a batch whose records do not fit it, throw
    // "Failed to read record".
    const EVENTLOGRECORD* getNextRecord();

    static std::string getEventTypeName(std::uint16_t eventType);
    static void parseAdditionalFields(const EVENTLOGRECORD* pRecord, std::string& sourceName,
                                      std::string& computerName);
    std::string getCategoryName(const EVENTLOGRECORD* pRecord);
    std::string getMessage(const EVENTLOGRECORD* pRecord);
    // A copy of the record's SID; null when it has none or an invalid one.
    static boost::shared_ptr<std::string> getUserSid(const EVENTLOGRECORD* pRecord);
    // "domain\name", or the name alone for an empty domain; "" for no SID.
    // Throws WindowsLastErrorException "Failed to lookup sid".
    static std::string resolveUserName(const boost::shared_ptr<std::string>& sid);

    // The source's libraries of that type, loaded once per path; null when
    // the source names none.
    boost::shared_ptr<ResourceList> getResources(const std::string& sourceName,
                                                 _EventLogResourceType type);
    // The first library of the list that formats the id gives the text.
    static std::string getString(ResourceList& dlls, std::uint32_t messageId,
                                 const Vector<std::string>::Ptr& strings);
    // Each "%%<number>" replaced by that message of the source's parameter
    // libraries, where one formats it.
    std::string alsoReplaceParameters(const std::string& sourceName, const std::string& text);

private:
    HANDLE _hEventLog;
    std::string _logName;
    DWORD _readFlags;
    Dictionary<std::string, EventLogResources::Ptr>::Ptr _dllCache;
    std::uint32_t _bufSize;
    std::vector<unsigned char> _buffer;
    const EVENTLOGRECORD* _pLastRecord;
    std::uint32_t _bytesLeft;
};

}  // namespace common
}  // namespace zelvor
