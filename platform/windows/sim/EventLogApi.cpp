// The event logs, environment and accounts of the simulated host: opening a
// log, reading its records in batches, expanding environment variables in
// a text, and naming the account of a SID.
#include <cstring>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// ReadEventLogA refuses a bit outside this set as unknown. The seek bit is listed as a known flag
// and turned down there by a test of its own.
const DWORD kReadFlags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ |
                         EVENTLOG_BACKWARDS_READ;

// Where the SID's own bytes say it ends.
size_t sidLength(const unsigned char* sid) {
    // Eight fixed bytes come first, then four for each sub-authority, whose count is sid[1].
    // S-1-5-18 has one, so it takes 8 + 4 = 12 bytes. The count is taken at its word, so validSid
    // must have passed first.
    return 8 + 4 * static_cast<size_t>(sid[1]);
}

// The null test comes first because the others read through the pointer. Only the two leading
// bytes are examined: the memory behind them must really hold as many sub-authorities as the count
// says.
bool validSid(const unsigned char* sid) {
    return sid != nullptr && sid[0] == 1 && sid[1] <= SID_MAX_SUB_AUTHORITIES;
}

// The name into a WCHAR buffer with its NUL; its length without it.
void copyName(const std::wstring& name, LPWSTR buffer, LPDWORD count) {
    // There is no check for room here: the caller must already know that the buffer holds
    // name.size() + 1 characters. An empty name still writes its NUL and reports 0.
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *count = static_cast<DWORD>(name.size());
}

}  // namespace

HANDLE WINAPI OpenEventLogA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    // A null source name becomes an empty one, so that the call can be recorded before the
    // parameter test below refuses it.
    const std::string name = lpSourceName ? narrow(from_ansi(lpSourceName)) : "";
    const Entered call = host().enter(
        "OpenEventLogA", {lpUNCServerName ? narrow(from_ansi(lpUNCServerName)) : "", name});
    if (call.stops()) {
        return call.fail(static_cast<HANDLE>(nullptr));
    }
    // The test is on the pointer, so even an empty server name is refused; only null means this
    // host.
    if (lpUNCServerName != nullptr || name.empty()) {
        return failWith(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
    }
    // The platform opens the Application log for a name it does not know.
    const std::string log = host().eventLogs.find(name) ? name : "Application";
    // The reading position is filed under the handle's value, not under the log. Where it starts
    // is left open here, because the direction is known only at the first read.
    const ULONG_PTR value = host().resources.open(HandleKind::EventLog, log);
    host().eventLogs.readers[value].log = log;
    return call.result(handle_of<HANDLE>(value));
}

BOOL WINAPI ReadEventLogA(HANDLE hEventLog, DWORD dwReadFlags, DWORD dwRecordOffset,
                          LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* pnBytesRead,
                          DWORD* pnMinNumberOfBytesNeeded) {
    const Entered call = host().enter(
        "ReadEventLogA", {Host::hex(hEventLog), std::to_string(dwReadFlags),
                          std::to_string(dwRecordOffset), std::to_string(nNumberOfBytesToRead)});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    // The handle has to pass two lookups: the resource table must know it as an open event log,
    // and a reader must be filed under its value.
    const auto reader = host().eventLogs.readers.find(value_of(hEventLog));
    if (host().resources.find(value_of(hEventLog), HandleKind::EventLog) == nullptr ||
        reader == host().eventLogs.readers.end()) {
        return failWith(ERROR_INVALID_HANDLE, FALSE);
    }
    // Only sequential reading, in one direction.
    const bool backwards = (dwReadFlags & EVENTLOG_BACKWARDS_READ) != 0;
    // Naming neither direction is allowed and reads forwards. The record offset plays no part
    // beyond the recorded arguments, since seeking is refused.
    if ((dwReadFlags & ~kReadFlags) != 0 || !(dwReadFlags & EVENTLOG_SEQUENTIAL_READ) ||
        (dwReadFlags & EVENTLOG_SEEK_READ) ||
        (backwards && (dwReadFlags & EVENTLOG_FORWARDS_READ)) || lpBuffer == nullptr ||
        pnBytesRead == nullptr || pnMinNumberOfBytesNeeded == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    EventLogs::Reader& state = reader->second;
    // The log is looked up afresh on each call, so a forward reader that has met the end goes on
    // when records are added later. A log that is not found counts as empty. The count is signed
    // so that it compares with a position of -1.
    const EventLogs::Log* log = host().eventLogs.find(state.log);
    const long count = log ? static_cast<long>(log->records().size()) : 0;
    // With three records a backward reader starts at index 2 and a forward one at 0. Backwards on
    // an empty log gives -1, which is already past the end.
    if (!state.started) {
        state.started = true;
        state.next = backwards ? count - 1 : 0;
    }
    const long step = backwards ? -1 : 1;
    *pnBytesRead = 0;
    *pnMinNumberOfBytesNeeded = 0;
    auto* out = static_cast<unsigned char*>(lpBuffer);
    DWORD filled = 0;
    std::size_t nextSize = 0;  // of the record that did not fit
    while (state.next >= 0 && state.next < count) {
        const std::string bytes = pack_event_record(log->records()[state.next]);
        // The subtraction cannot wrap, since filled never exceeds the buffer's size. A record that
        // does not fit leaves state.next alone, so the next call begins with that same record.
        if (bytes.size() > nNumberOfBytesToRead - filled) {
            nextSize = bytes.size();
            break;
        }
        std::memcpy(out + filled, bytes.data(), bytes.size());
        filled += static_cast<DWORD>(bytes.size());
        state.next += step;
    }
    // Nothing copied means either that the log is used up or that the very next record is too
    // large. Once one record has fitted the call succeeds, even if the loop stopped at a larger
    // one.
    if (filled == 0) {
        if (state.next < 0 || state.next >= count) {
            return failWith(ERROR_HANDLE_EOF, FALSE);
        }
        *pnMinNumberOfBytesNeeded = static_cast<DWORD>(nextSize);
        return failWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    *pnBytesRead = filled;
    return call.result(TRUE);
}

BOOL WINAPI CloseEventLog(HANDLE hEventLog) {
    const BOOL closed = release_call("CloseEventLog", value_of(hEventLog), {Host::hex(hEventLog)});
    // The reader is dropped only after a successful release; a refused close leaves the position
    // in place for further reads.
    if (closed) {
        host().eventLogs.readers.erase(value_of(hEventLog));
    }
    return closed;
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    const std::string source = lpSrc ? lpSrc : "";
    const Entered call = host().enter("ExpandEnvironmentStringsA", {source, std::to_string(nSize)});
    if (call.stops()) {
        return call.fail(0u);
    }
    if (lpSrc == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, 0u);
    }
    // A name between two percent signs that names no variable stays as it is.
    std::string expanded;
    size_t at = 0;
    while (at < source.size()) {
        const size_t open = source.find('%', at);
        // Without an opening sign, close becomes npos as well, so the one test below covers both a
        // text with no sign left and a sign without a partner.
        const size_t close = open == std::string::npos ? open : source.find('%', open + 1);
        if (close == std::string::npos) {
            expanded += source.substr(at);
            break;
        }
        expanded += source.substr(at, open - at);
        const std::string name = source.substr(open + 1, close - open - 1);
        const std::string* value =
            name.empty() ? nullptr : host().environment.find(narrow(from_ansi(name)));
        if (value == nullptr) {
            // In "50% of %" the signs are at 2 and 7 and " of " names nothing: "% of " is kept and
            // the scan resumes at 7, where the last sign has no partner and is copied too.
            expanded += source.substr(open, close - open);
            at = close;  // the closing sign may open the next name
            continue;
        }
        // The value goes straight to the output and is not scanned again, so percent signs inside
        // it stay as they are.
        expanded += ansi(widen(*value));
        at = close + 1;
    }
    // The size counts the NUL and is returned whether or not the text was copied. A caller finds
    // out by comparing it with nSize; a buffer that is too small is left untouched.
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (lpDst != nullptr && nSize >= needed) {
        std::memcpy(lpDst, expanded.c_str(), needed);
    }
    return call.result(needed);
}

BOOL WINAPI IsValidSid(PSID pSid) {
    const auto* sid = static_cast<const unsigned char*>(pSid);
    // The call is recorded, but what enter returns is not consulted: the answer depends on the
    // bytes alone.
    host().enter(
        "IsValidSid",
        {validSid(sid) ? sid_text(std::string(reinterpret_cast<const char*>(sid), sidLength(sid)))
                       : "invalid"});
    return validSid(sid) ? TRUE : FALSE;
}

BOOL WINAPI LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName,
                              LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                              PSID_NAME_USE peUse) {
    const auto* sid = static_cast<const unsigned char*>(Sid);
    // A malformed SID leaves the text empty, which the parameter test below refuses. Validity is
    // settled before sidLength reads the count.
    const std::string text =
        validSid(sid) ? sid_text(std::string(reinterpret_cast<const char*>(sid), sidLength(sid)))
                      : "";
    const Entered call = host().enter("LookupAccountSidW", {text});
    if (call.stops()) {
        return call.fail(FALSE);
    }
    if (lpSystemName != nullptr || text.empty() || cchName == nullptr ||
        cchReferencedDomainName == nullptr || peUse == nullptr) {
        return failWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    const Accounts::Account* account = host().accounts.find(text);
    if (account == nullptr) {
        return failWith(ERROR_NONE_MAPPED, FALSE);
    }
    // Both sizes are reported when either name lacks room.
    const std::wstring name = widen(account->name);
    const std::wstring domain = widen(account->domain);
    // The sizes passed in count the NUL, hence "<=": "alice" has five characters and needs 6.
    // After a failure the sizes include the NUL, after success copyName stores them without it.
    if (*cchName <= name.size() || *cchReferencedDomainName <= domain.size()) {
        *cchName = static_cast<DWORD>(name.size() + 1);
        *cchReferencedDomainName = static_cast<DWORD>(domain.size() + 1);
        return failWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    copyName(name, Name, cchName);
    copyName(domain, ReferencedDomainName, cchReferencedDomainName);
    *peUse = SidTypeUser;
    return call.result(TRUE);
}
