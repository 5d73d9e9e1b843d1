/*
 * Reads event log records in batches and turns their numbers into text. getNextRecord walks one
 * shared buffer and refills it when it is used up, so a record must be dealt with before the next
 * call. For messages and categories, the record's source name leads through the registry to a list
 * of message libraries, which are loaded once per path and tried in order. Message text then
 * passes through a second step that fills in parameter references from another set of libraries. A
 * source without libraries gives an empty text, while an id that none of its libraries resolves
 * throws.
 */
#include "WindowsEventLog.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include "Conversions.hpp"
#include "EventLogRecord.hpp"
#include "Exception.hpp"
#include "Logging.hpp"
#include "WideText.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsHandles.hpp"

namespace zelvor {
namespace common {

namespace {

// Ends with a backslash because the log name is appended directly.
const char* const kEventLogServicesKey = "SYSTEM\\CurrentControlSet\\services\\eventlog\\";
// LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE: a message
// library is read, never run.
const DWORD kLoadAsData = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
// A message names its inserts %1 to %99; the call reads as many as the
// message names, so it always gets that many.
const std::size_t kMostInserts = 99;
// Size of the name buffer and of the domain buffer, terminating NUL included.
const WORD kAccountNameChars = 128;

const unsigned char* bytesOf(const EVENTLOGRECORD* pRecord) {
    return reinterpret_cast<const unsigned char*>(pRecord);
}

const char* valueNameOf(_EventLogResourceType type) {
    switch (type) {
        case EventLogResource_Category:
            return "CategoryMessageFile";
        case EventLogResource_Parameter:
            return "ParameterMessageFile";
        case EventLogResource_Event:
            return "EventMessageFile";
    }
    BOOST_ASSERT_MSG(false, "unreachable");
    return "";
}

// The text with environment variables expanded; the piece as it is when
// the call fails.
std::string expandEnvironment(const std::string& piece) {
    // Without a buffer the call returns the size needed, NUL included; 0 means it failed.
    const DWORD needed = ExpandEnvironmentStringsA(piece.c_str(), nullptr, 0);
    if (needed == 0) {
        LOG_WARN("Failed to expand " << piece << ". Error=" << GetLastError());
        return piece;
    }
    std::vector<char> buffer(needed);
    const DWORD written = ExpandEnvironmentStringsA(piece.c_str(), buffer.data(), needed);
    // The environment may change between the two calls. A result larger than the buffer means the
    // text did not fit, and the unexpanded piece is used.
    if (written == 0 || written > needed) {
        LOG_WARN("Failed to expand " << piece << ". Error=" << GetLastError());
        return piece;
    }
    return std::string(buffer.data());
}

}  // namespace

EventLogResources::EventLogResources(const std::string& dllName)
    : _hResource(nullptr), _dllName(dllName) {
    BOOST_ASSERT_MSG(!dllName.empty(), "!dllName.empty()");
    // When this fails the constructor throws and the destructor does not run; there is no handle
    // to free at that point.
    _hResource = LoadLibraryExA(dllName.c_str(), nullptr, kLoadAsData);
    if (_hResource == nullptr) {
        throw WindowsLastErrorException("Failed to open resource dll");
    }
    LOG_DEBUG("Loaded resource dll: " << dllName);
}

EventLogResources::~EventLogResources() {
    if (_hResource != nullptr) {
        FreeLibrary(_hResource);
    }
}

// Opens the source's key, reads the value in two steps, and splits it at semicolons. On false,
// dllNames is left as the caller passed it.
bool EventLogResources::tryFindDllNames(const std::string& logName, const std::string& sourceName,
                                        _EventLogResourceType type,
                                        Vector<std::string>::Ptr& dllNames) {
    const std::string keyName = kEventLogServicesKey + logName + "\\" + sourceName;
    LOG_TRACE("Attempting to lookup resource dll name at: " << keyName);
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        LOG_INFO("No registry key for " << sourceName << " in " << logName);
        return false;
    }
    const WindowsRegistryHandle key(opened);
    const char* valueName = valueNameOf(type);
    DWORD valueType = 0;
    DWORD size = 0;
    std::vector<unsigned char> data;
    // The first query passes no buffer and learns the size, the second fetches the data. A value
    // that grew in between makes the second fail and is treated as not defined.
    bool read = RegQueryValueExA(key.get(), valueName, nullptr, &valueType, nullptr, &size) ==
                ERROR_SUCCESS;
    if (read) {
        data.resize(size);
        read = RegQueryValueExA(key.get(), valueName, nullptr, &valueType, data.data(), &size) ==
               ERROR_SUCCESS;
    }
    if (!read) {
        LOG_INFO("No resource defined for Log=" << logName << " source=" << sourceName
                                                << " resource=" << valueName);
        return false;
    }
    // The text ends at its NUL (the data may be shorter than it was asked).
    data.resize(std::min<std::size_t>(size, data.size()));
    const std::string text(data.begin(), std::find(data.begin(), data.end(), '\0'));
    LOG_INFO("Value Type: " << valueType << " for " << text);
    if (valueType != REG_SZ && valueType != REG_EXPAND_SZ) {
        // Not a list of paths: it names no library.
        LOG_WARN("Resource " << valueName << " of source " << sourceName << " in " << logName
                             << " is no text. No library is used");
        return false;
    }
    dllNames = boost::make_shared<Vector<std::string>>();
    // "a.dll;;b.dll" yields "a.dll", an empty piece that is skipped, and "b.dll". The last piece
    // has no semicolon after it, so its end is the end of the text, and the position then moves
    // past the size and stops the loop.
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string piece = text.substr(at, end - at);
        at = end + 1;
        if (piece.empty()) {
            continue;
        }
        LOG_DEBUG("Unexpanded dll for resource " << valueName << " is " << piece);
        dllNames->push_back(expandEnvironment(piece));
        LOG_TRACE("Expanded to: " << dllNames->back());
    }
    // The list may be empty here: a value of ";" names no library, yet it was found.
    return true;
}

std::string EventLogResources::getString(std::uint32_t messageId,
                                         const Vector<std::string>::Ptr& strings) {
    BOOST_ASSERT_MSG(NULL != _hResource, "NULL != _hResource");
    // Inserts the record does not carry read as empty texts; the array ends
    // with a null pointer, as the platform's callers end theirs.
    std::vector<const char*> arguments(kMostInserts + 1, "");
    arguments.back() = nullptr;
    // The array borrows the characters of the strings, which must stay unchanged until the call is
    // done. A null list leaves all inserts empty, and strings past the 99th are ignored.
    for (std::size_t i = 0; strings && i < strings->size() && i < kMostInserts; ++i) {
        arguments[i] = (*strings)[i].c_str();
    }
    // The library is searched first and the system's own messages after it. The argument-array
    // flag makes the call read plain pointers instead of a va_list.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    char* allocated = nullptr;
    // With the allocate flag the call stores a new buffer's address through this parameter, hence
    // the cast of a pointer to a pointer.
    const DWORD length = FormatMessageA(flags, _hResource, messageId, 0,
                                        reinterpret_cast<LPSTR>(&allocated), 0, arguments.data());
    // A buffer with length 0 is a message that exists but is empty, not an unknown id.
    if (length != 0 || allocated != nullptr) {
        const WindowsLocalFree guard(allocated);
        std::string text(allocated != nullptr ? allocated : "", allocated != nullptr ? length : 0);
        LOG_TRACE("Resolved message " << messageId << " to: " << text);
        boost::algorithm::trim(text);
        return text;
    }
    const std::string message = "Failed to resolve message id: " + std::to_string(messageId) +
                                " from resource dll: " + _dllName;
    LOG_ERROR(message);
    // WindowsEventLog::getString relies on this throw to move on to the next library.
    throw Exception(message);
}

// The buffer starts at the size of a record's fixed part and grows in getNextRecord when the
// system asks for more. _bufSize is declared before _buffer, which is sized from it; swapping the
// members would size the buffer from an unset value.
WindowsEventLog::WindowsEventLog(const std::string& logName)
    : _hEventLog(nullptr),
      _logName(logName),
      _readFlags(EVENTLOG_SEQUENTIAL_READ),
      _dllCache(boost::make_shared<Dictionary<std::string, EventLogResources::Ptr>>()),
      _bufSize(kEventLogRecordFixedSize),
      _buffer(_bufSize),
      _pLastRecord(nullptr),
      _bytesLeft(0) {
    _hEventLog = OpenEventLogA(nullptr, logName.c_str());
    if (_hEventLog == nullptr) {
        throw WindowsLastErrorException("Failed to open event log");
    }
    LOG_TRACE("Opened windows event log: " << logName);
}

WindowsEventLog::~WindowsEventLog() {
    CloseEventLog(_hEventLog);
}

void WindowsEventLog::setReadBackwards() {
    _readFlags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
}

// _bytesLeft counts the bytes after the record last returned. In a batch of 300 bytes with records
// of 120 and 180, the first call leaves 180, the second leaves 0, and the third reads a new batch.
const EVENTLOGRECORD* WindowsEventLog::getNextRecord() {
    LOG_TRACE("There are " << _bytesLeft << " bytes left in the buffer to consume");
    if (_bytesLeft != 0) {
        BOOST_ASSERT_MSG(NULL != _pLastRecord, "NULL != _pLastRecord");
        // Stepping by the last record's own length relies on that length having been checked when
        // the record was reached.
        const unsigned char* next = bytesOf(_pLastRecord) + _pLastRecord->Length;
        // The check comes before _pLastRecord moves, so an unchecked record does not become the
        // starting point of a later step.
        _bytesLeft -= checked_event_record_length(next, _bytesLeft);
        _pLastRecord = reinterpret_cast<const EVENTLOGRECORD*>(next);
        return _pLastRecord;
    }
    // Cleared before reading: after the end of the log or a failure no old record is left to
    // continue from, and the next call reads again.
    _pLastRecord = nullptr;
    _bytesLeft = 0;
    DWORD bytesRead = 0;
    for (;;) {
        std::fill(_buffer.begin(), _buffer.end(), 0);
        DWORD minBytesNeeded = 0;
        if (ReadEventLogA(_hEventLog, _readFlags, 0, _buffer.data(), _bufSize, &bytesRead,
                          &minBytesNeeded)) {
            break;
        }
        const DWORD error = GetLastError();
        // The end of the log is reported as an error by the call but is a normal result here.
        if (error == ERROR_HANDLE_EOF) {
            return nullptr;
        }
        // A size that would not grow the buffer would ask again for ever.
        if (error != ERROR_INSUFFICIENT_BUFFER || minBytesNeeded <= _bufSize ||
            minBytesNeeded > 0xFFFFFC00u) {
            throw WindowsErrorException("Failed to read record", error);
        }
        // Rounds up to a multiple of 1024: 1500 becomes 2048. The limit tested above, 0xFFFFFC00,
        // is the largest size that survives this; one more would wrap round to 0.
        _bufSize = (minBytesNeeded + 1023) & ~1023u;
        BOOST_ASSERT_MSG(_bufSize >= minBytesNeeded, "_bufSize >= dwMinBytesNeeded");
        LOG_TRACE("Reallocating to new size: " << _bufSize);
        // Replaces the contents and usually the storage, so records handed out earlier are no
        // longer valid.
        _buffer.assign(_bufSize, 0);
    }
    LOG_TRACE("Read a new batch of event logs. Total bytes read=" << bytesRead);
    const std::uint32_t inBatch = std::min<std::uint32_t>(bytesRead, _bufSize);
    // Both members are set after the check, so a first record that does not fit leaves the reader
    // in its empty state.
    _bytesLeft = inBatch - checked_event_record_length(_buffer.data(), inBatch);
    _pLastRecord = reinterpret_cast<const EVENTLOGRECORD*>(_buffer.data());
    return _pLastRecord;
}

std::string WindowsEventLog::getEventTypeName(std::uint16_t eventType) {
    switch (eventType) {
        case EVENTLOG_ERROR_TYPE:
            return "Error";
        case EVENTLOG_WARNING_TYPE:
            return "Warning";
        case EVENTLOG_INFORMATION_TYPE:
            return "Informational";
        case EVENTLOG_AUDIT_SUCCESS:
            return "Audit Success";
        case EVENTLOG_AUDIT_FAILURE:
            return "Audit Failure";
        // EVENTLOG_SUCCESS, which is 0, ends up here as well.
        default:
            return "Unknown";
    }
}

void WindowsEventLog::parseAdditionalFields(const EVENTLOGRECORD* pRecord, std::string& sourceName,
                                            std::string& computerName) {
    event_record_names(bytesOf(pRecord), sourceName, computerName);
}

std::string WindowsEventLog::getCategoryName(const EVENTLOGRECORD* pRecord) {
    BOOST_ASSERT_MSG(NULL != pRecord, "NULL != pRecord");
    // Category 0 means the record has none, so the registry is not searched.
    if (pRecord->EventCategory == 0) {
        return "";
    }
    std::string source;
    std::string computer;
    parseAdditionalFields(pRecord, source, computer);
    const boost::shared_ptr<ResourceList> dlls = getResources(source, EventLogResource_Category);
    if (!dlls) {
        LOG_DEBUG("No dll found for category messages");
        return "";
    }
    // Category names get no insertion strings; a placeholder in one reads as empty.
    return getString(*dlls, pRecord->EventCategory, nullptr);
}

// Collects the record's insertion strings, formats the event's message with them, then resolves
// the parameter references left in the result. This order lets a reference that arrives inside an
// insertion string be replaced too.
std::string WindowsEventLog::getMessage(const EVENTLOGRECORD* pRecord) {
    const auto strings = boost::make_shared<Vector<std::string>>();
    for (std::string& text : event_record_strings(bytesOf(pRecord))) {
        strings->push_back(std::move(text));
    }
    std::string source;
    std::string computer;
    parseAdditionalFields(pRecord, source, computer);
    const boost::shared_ptr<ResourceList> dlls = getResources(source, EventLogResource_Event);
    if (!dlls) {
        LOG_DEBUG("No dll found for event messages");
        return "";
    }
    // The whole 32-bit EventID is passed on, severity and facility bits included, because message
    // libraries number their entries that way.
    return alsoReplaceParameters(source, getString(*dlls, pRecord->EventID, strings));
}

boost::shared_ptr<std::string> WindowsEventLog::getUserSid(const EVENTLOGRECORD* pRecord) {
    std::string sid;
    if (!event_record_sid(bytesOf(pRecord), sid)) {
        return nullptr;
    }
    // The check reads the SID's own count of parts: only where they are there.
    if (!sid_fits(sid) || !IsValidSid(&sid[0])) {
        LOG_WARN("SID appears invalid.");
        return nullptr;
    }
    return boost::make_shared<std::string>(sid);
}

// A SID without a matching account throws, so callers that want to carry on must catch it.
std::string WindowsEventLog::resolveUserName(const boost::shared_ptr<std::string>& sid) {
    if (!sid) {
        return "";
    }
    std::wstring name(kAccountNameChars, L'\0');
    std::wstring domain(kAccountNameChars, L'\0');
    DWORD nameLength = kAccountNameChars;
    DWORD domainLength = kAccountNameChars;
    SID_NAME_USE use;
    // The call takes the SID through a non-const pointer, and the shared string must not be
    // exposed to that.
    std::string copy = *sid;
    // There is no second try with larger buffers: a name or domain that does not fit fails like an
    // unknown SID.
    if (!LookupAccountSidW(nullptr, &copy[0], &name[0], &nameLength, &domain[0], &domainLength,
                           &use)) {
        throw WindowsLastErrorException("Failed to lookup sid");
    }
    // On success the lengths exclude the NUL, so resizing cuts the padding off; the minimum keeps
    // a larger count from extending the string.
    name.resize(std::min<DWORD>(nameLength, kAccountNameChars));
    domain.resize(std::min<DWORD>(domainLength, kAccountNameChars));
    const std::string account = utf16_to_utf8(name);
    LOG_TRACE("Resolved user to: " << account);
    return domain.empty() ? account : utf16_to_utf8(domain) + "\\" + account;
}

// The cache is keyed by expanded path, so sources and resource types that name the same file share
// one loaded library. The returned list holds shared pointers of its own.
boost::shared_ptr<WindowsEventLog::ResourceList> WindowsEventLog::getResources(
    const std::string& sourceName, _EventLogResourceType type) {
    Vector<std::string>::Ptr paths;
    if (!EventLogResources::tryFindDllNames(_logName, sourceName, type, paths)) {
        return nullptr;
    }
    const auto list = boost::make_shared<ResourceList>();
    for (const std::string& path : *paths) {
        EventLogResources::Ptr& cached = (*_dllCache)[path];
        if (!cached) {
            try {
                cached = boost::make_shared<EventLogResources>(path);
            } catch (...) {
                // Looking the path up has already added an empty entry. Removing it makes a later
                // call try the load again, and one library that does not load fails the whole
                // list.
                _dllCache->erase(path);
                throw;
            }
        }
        list->push_back(cached);
    }
    return list;
}

std::string WindowsEventLog::getString(ResourceList& dlls, std::uint32_t messageId,
                                       const Vector<std::string>::Ptr& strings) {
    // Order matters: two libraries may define the same id, and the one listed first in the
    // registry wins. An empty list goes straight to the exception below.
    for (const EventLogResources::Ptr& dll : dlls) {
        try {
            return dll->getString(messageId, strings);
        } catch (const std::exception&) {
            // The next library may know the id.
        }
    }
    const std::string message = "No configured resource dlls could resolve string for message: " +
                                std::to_string(messageId);
    LOG_ERROR(message);
    throw Exception(message);
}

// Copies the text piece by piece: the part before each reference, then its replacement, then the
// rest. For "Reason: %%1234." that is "Reason: ", the message 1234, and ".". Replacements are not
// searched again, so a reference inside one stays as it is.
std::string WindowsEventLog::alsoReplaceParameters(const std::string& sourceName,
                                                   const std::string& text) {
    // Outside the try below: a parameter library that cannot be loaded fails the call, whereas an
    // id that cannot be resolved does not.
    const boost::shared_ptr<ResourceList> parameters =
        getResources(sourceName, EventLogResource_Parameter);
    if (!parameters) {
        LOG_INFO("No dll found for parameter replacement. No variable replacement will occur");
    }
    static const boost::regex reference("%%\\d+");
    std::string out;
    // Marks the end of what has been copied so far.
    auto at = text.begin();
    for (boost::sregex_iterator match(text.begin(), text.end(), reference), end; match != end;
         ++match) {
        out.append(at, (*match)[0].first);
        // Starts as the reference itself, which is what remains without libraries or after a
        // failed look-up.
        std::string replaced = match->str();
        if (parameters) {
            try {
                // A number too large for an id is kept as written, as an
                // unknown one is.
                const std::uint32_t number = string_to_uint(match->str().substr(2));
                LOG_TRACE("Found parameter to replace: " << number);
                replaced = boost::algorithm::trim_copy(getString(*parameters, number, nullptr));
            } catch (const std::exception& e) {
                LOG_ERROR("Failed to fetch nested resource. Skipping. " << e.what());
            }
        }
        out += replaced;
        at = (*match)[0].second;
    }
    // The tail after the last reference, or the whole text when there was none.
    out.append(at, text.end());
    return out;
}

}  // namespace common
}  // namespace zelvor
