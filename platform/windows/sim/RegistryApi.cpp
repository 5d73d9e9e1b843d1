// The registry of the simulated host: opening keys (with the WOW64 view),
// reading values, asking a key's counts and enumerating its values and
// sub-keys, in wide and ANSI forms. Both forms share one body; the ANSI form
// takes and gives names in the ANSI code page and gives text data in it.
#include <algorithm>
#include <cstring>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// These are the types whose stored bytes are UTF-16LE text. The ANSI forms convert their data and
// pass data of other types through byte for byte.
bool isText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Wide and Ansi offer the same members, so each template body below is written once and takes its
// character type and conversions from them. A null text becomes the empty string: a null value
// name therefore asks for the unnamed value, and a null sub-key for the key itself.
struct Wide {
    typedef WCHAR Char;
    static std::wstring in(const WCHAR* text) { return text ? std::wstring(text) : L""; }
    static std::wstring out(const std::wstring& units) { return units; }
    static std::string data(const Registry::Value& value) { return value.bytes; }
};

struct Ansi {
    typedef CHAR Char;
    // Null is turned into an empty text before the conversion, which keeps both forms alike.
    static std::wstring in(const CHAR* text) { return from_ansi(text ? text : ""); }
    static std::string out(const std::wstring& units) { return ansi(units); }
    // Texts in the ANSI code page; other data as stored.
    static std::string data(const Registry::Value& value) {
        // The terminator is part of the stored bytes and is converted with the text, so the size
        // given to the caller is that of the converted data: "C:\Bin" is stored in 14 bytes and
        // given in 7.
        return isText(value.type) ? ansi(from_utf16le(value.bytes.data(), value.bytes.size()))
                                  : value.bytes;
    }
};

// The folded full path of a key handle (predefined root or opened key).
bool keyPath(HKEY key, std::wstring& path) {
    // Predefined roots are recognized by the handle itself. Other handles must have a registry key
    // object behind them, otherwise the result is false and path is left as it was.
    const std::string root = Registry::rootName(key);
    if (!root.empty()) {
        // Folding is required here, because inView compares with upper-case prefixes and
        // findFolded expects a folded path.
        path = fold(widen(root));
        return true;
    }
    const auto opened = host().resources.object<KeyObject>(value_of(key), HandleKind::RegistryKey);
    if (!opened) {
        return false;
    }
    // This path was folded and mapped to its view when the key was opened, so it must not be
    // treated as the text the caller once passed.
    path = opened->path;
    return true;
}

// The key a handle names, or null.
const Registry::Key* keyOf(HKEY handle) {
    // A handle stands for a path, not for a key object, so the key is looked up anew on each call.
    // Values and sub-keys added after the open are seen through the old handle.
    std::wstring path;
    return keyPath(handle, path) ? host().registry.findFolded(path) : nullptr;
}

// Logs the call and finds the key its handle names: null, with the status
// to return, when a planted rule stops the call or the handle names no key.
const Registry::Key* enterForKey(const char* call, HKEY hKey, std::vector<std::string> args,
                                 Entered& entered, LSTATUS& status) {
    // The handle goes first in the logged arguments, so callers pass only what follows it.
    args.insert(args.begin(), Host::hex(hKey));
    // Entering must come before the lookup: a rule that changes the registry on entry is then
    // visible to this very call.
    entered = host().enter(call, args);
    if (entered.stops()) {
        status = entered.status<LSTATUS>();
        return nullptr;
    }
    const Registry::Key* key = keyOf(hKey);
    // The status is set on both paths, but callers return it only when the key is null. On success
    // they go on and compute their own.
    status = key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    return key;
}

// A WOW64 process sees HKLM\SOFTWARE\X as HKLM\SOFTWARE\Wow6432Node\X unless
// it asks for the 64-bit view.
std::wstring inView(const std::wstring& folded, REGSAM access) {
    // The trailing backslash limits the match to what lies below SOFTWARE. HKLM\SOFTWARE itself
    // stays where it is, and so does a sibling whose name merely starts with SOFTWARE.
    const std::wstring software = L"HKLM\\SOFTWARE\\";
    const std::wstring node = L"WOW6432NODE";
    if (!host().wow64.isWow64() || (access & KEY_WOW64_64KEY) ||
        folded.compare(0, software.size(), software) != 0) {
        return folded;
    }
    const std::wstring rest = folded.substr(software.size());
    // A path already below the node is not mapped a second time, which matters when a sub-key is
    // opened from a handle that was itself redirected. The name must end right after the node or
    // go on with a backslash, so WOW6432NODEX is still redirected like other keys.
    if (rest.compare(0, node.size(), node) == 0 &&
        (rest.size() == node.size() || rest[node.size()] == L'\\')) {
        return folded;
    }
    // For example, HKLM\SOFTWARE\VENDOR has the rest VENDOR and becomes
    // HKLM\SOFTWARE\WOW6432NODE\VENDOR.
    return software + node + L"\\" + rest;
}

// The name into a character-counted buffer with its NUL, or ERROR_MORE_DATA
// when the buffer lacks room for both.
template <class Text>
LSTATUS copyName(const std::wstring& units, typename Text::Char* buffer, LPDWORD count) {
    // The name is converted before it is measured, since the count is in characters of the
    // caller's form.
    const auto name = Text::out(units);
    if (buffer == nullptr || count == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Equality is too short as well, because the NUL needs a place: "Path" fails with a count of 4
    // and fits with 5. The count is left unchanged on failure, unlike the size in copyData.
    if (*count <= name.size()) {
        return ERROR_MORE_DATA;
    }
    // The copy includes the NUL, while the count given back leaves it out.
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(typename Text::Char));
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Data into a byte-counted buffer: its size alone without a buffer, and
// ERROR_MORE_DATA with the size needed when the buffer is short.
LSTATUS copyData(const std::string& bytes, LPBYTE data, LPDWORD size) {
    const DWORD needed = static_cast<DWORD>(bytes.size());
    // Without a buffer the call succeeds even when size is null too, so a caller may ignore the
    // data altogether.
    if (data == nullptr) {
        if (size != nullptr) {
            *size = needed;
        }
        return ERROR_SUCCESS;
    }
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // An exact fit is enough, as no terminator is added to the stored bytes. With 14 bytes needed,
    // a size of 13 fails and becomes 14, and nothing is copied.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// The steps run from logging through resolving the parent and mapping the view to the lookup. The
// caller's handle is written only at the end, so a failure leaves it untouched.
template <class Text>
LSTATUS openKey(const char* call, HKEY hKey, const typename Text::Char* lpSubKey, DWORD ulOptions,
                REGSAM samDesired, PHKEY phkResult) {
    const std::wstring sub = Text::in(lpSubKey);
    const Entered entered =
        host().enter(call, {Registry::rootName(hKey), narrow(sub), std::to_string(ulOptions),
                            std::to_string(samDesired)});
    if (entered.stops()) {
        return entered.status<LSTATUS>();
    }
    std::wstring path;
    if (!keyPath(hKey, path)) {
        return ERROR_INVALID_HANDLE;
    }
    // An empty sub-key opens the parent's own path again. No mapping is needed then, because that
    // path is a root or was mapped by an earlier open.
    if (!sub.empty()) {
        path = inView(path + L"\\" + fold(sub), samDesired);
    }
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Opening never creates a key. The mapped path is the one looked up, so a key present only in
    // the other view is not found.
    if (host().registry.findFolded(path) == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The handle keeps the mapped path, so reads and listings through it stay in the view chosen
    // here. A sub-key opened from it is mapped again by the access of its own open.
    auto key = std::make_shared<KeyObject>();
    key->path = path;
    *phkResult = handle_of<HKEY>(host().resources.open(HandleKind::RegistryKey, narrow(path), key));
    return entered.result<LSTATUS>(ERROR_SUCCESS);
}

// An absent value gives ERROR_FILE_NOT_FOUND, whereas a handle without a key gives
// ERROR_INVALID_HANDLE from enterForKey.
template <class Text>
LSTATUS queryValue(const char* call, HKEY hKey, const typename Text::Char* lpValueName,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    const std::wstring name = Text::in(lpValueName);
    Entered entered;
    LSTATUS status;
    const Registry::Key* key = enterForKey(call, hKey, {narrow(name)}, entered, status);
    if (key == nullptr) {
        return status;
    }
    const Registry::Value* value = key->find(name);
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The type is written before the data is tried, so a caller asking for the size alone, or
    // bringing a short buffer, still learns it.
    if (lpType != nullptr) {
        *lpType = value->type;
    }
    status = copyData(Text::data(*value), lpData, lpcbData);
    // Only a success passes through entered.result. ERROR_MORE_DATA goes back directly, with the
    // needed size already stored.
    return status == ERROR_SUCCESS ? entered.result<LSTATUS>(status) : status;
}

// Counts in the platform's units: names in characters without their NUL,
// data in bytes as stored (never less than an ANSI form needs).
template <class Text>
LSTATUS queryInfo(const char* call, HKEY hKey, typename Text::Char* lpClass, LPDWORD lpcchClass,
                  LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                  LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                  LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    Entered entered;
    LSTATUS status;
    const Registry::Key* key = enterForKey(call, hKey, {}, entered, status);
    if (key == nullptr) {
        return status;
    }
    // This check precedes the other outputs, so a bad class buffer leaves the caller's counts
    // unchanged. A null class with a count is accepted and simply gets length 0.
    if (lpClass != nullptr) {
        // No key has a class.
        if (lpcchClass == nullptr || *lpcchClass == 0) {
            return ERROR_INVALID_PARAMETER;
        }
        lpClass[0] = 0;
    }
    if (lpcchClass != nullptr) {
        *lpcchClass = 0;
    }
    // The maxima exclude the NUL, so a caller must add one: a maximum of 5 calls for a buffer of
    // 6, since copyName refuses 5.
    DWORD maxSubKey = 0;
    for (const std::wstring& name : key->subKeys()) {
        maxSubKey = std::max<DWORD>(maxSubKey, static_cast<DWORD>(Text::out(name).size()));
    }
    DWORD maxValueName = 0;
    DWORD maxValue = 0;
    for (const Registry::Value& value : key->values()) {
        maxValueName =
            std::max<DWORD>(maxValueName, static_cast<DWORD>(Text::out(value.name).size()));
        maxValue = std::max<DWORD>(maxValue, static_cast<DWORD>(value.bytes.size()));
    }
    // Pairing each output with its number lets one loop handle the optional pointers. For an empty
    // key the counts and maxima are 0.
    const std::pair<LPDWORD, DWORD> counts[] = {
        {lpcSubKeys, static_cast<DWORD>(key->subKeys().size())},
        {lpcbMaxSubKeyLen, maxSubKey},
        {lpcbMaxClassLen, 0},
        {lpcValues, static_cast<DWORD>(key->values().size())},
        {lpcbMaxValueNameLen, maxValueName},
        {lpcbMaxValueLen, maxValue},
        {lpcbSecurityDescriptor, 0},
    };
    for (const auto& count : counts) {
        if (count.first != nullptr) {
            *count.first = count.second;
        }
    }
    if (lpftLastWriteTime != nullptr) {
        *lpftLastWriteTime = FILETIME{};
    }
    return entered.result<LSTATUS>(ERROR_SUCCESS);
}

// The name is delivered before the type and data. If the name does not fit, the others stay
// untouched; if only the data is short, the name and its count are already overwritten, so a
// caller must reset the count before trying again.
template <class Text>
LSTATUS enumValue(const char* call, HKEY hKey, DWORD dwIndex, typename Text::Char* lpValueName,
                  LPDWORD lpcchValueName, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    Entered entered;
    LSTATUS status;
    const Registry::Key* key = enterForKey(call, hKey, {std::to_string(dwIndex)}, entered, status);
    if (key == nullptr) {
        return status;
    }
    // The index follows the order of values(). Asking past the end is the normal way for a walk to
    // finish, and an empty key answers so at index 0.
    if (dwIndex >= key->values().size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const Registry::Value& value = key->values()[dwIndex];
    const LSTATUS named = copyName<Text>(value.name, lpValueName, lpcchValueName);
    if (named != ERROR_SUCCESS) {
        return named;
    }
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    status = copyData(Text::data(value), lpData, lpcbData);
    return status == ERROR_SUCCESS ? entered.result<LSTATUS>(status) : status;
}

// Sub-keys are given by their own name, not by path, and one level at a time.
template <class Text>
LSTATUS enumKey(const char* call, HKEY hKey, DWORD dwIndex, typename Text::Char* lpName,
                LPDWORD lpcchName, typename Text::Char* lpClass, LPDWORD lpcchClass,
                PFILETIME lpftLastWriteTime) {
    Entered entered;
    LSTATUS status;
    const Registry::Key* key = enterForKey(call, hKey, {std::to_string(dwIndex)}, entered, status);
    if (key == nullptr) {
        return status;
    }
    if (dwIndex >= key->subKeys().size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    // A name that does not fit ends the call before the class and time outputs are touched.
    const LSTATUS named = copyName<Text>(key->subKeys()[dwIndex], lpName, lpcchName);
    if (named != ERROR_SUCCESS) {
        return named;
    }
    // A class buffer without room is skipped here, where queryInfo refuses it.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = 0;
    }
    if (lpcchClass != nullptr) {
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr) {
        *lpftLastWriteTime = FILETIME{};
    }
    return entered.result<LSTATUS>(ERROR_SUCCESS);
}

}  // namespace

// The exported functions only choose the form and pass their own name, under which the call is
// logged and rules for it are found. That text must match the function's name exactly.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    return openKey<Wide>("RegOpenKeyExW", hKey, lpSubKey, ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    return openKey<Ansi>("RegOpenKeyExA", hKey, lpSubKey, ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD /*lpReserved*/,
                                LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return queryValue<Wide>("RegQueryValueExW", hKey, lpValueName, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD /*lpReserved*/,
                                LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return queryValue<Ansi>("RegQueryValueExA", hKey, lpValueName, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass,
                                LPDWORD /*lpReserved*/, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                PFILETIME lpftLastWriteTime) {
    return queryInfo<Wide>("RegQueryInfoKeyW", hKey, lpClass, lpcchClass, lpcSubKeys,
                           lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen,
                           lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

// Name maxima are in ANSI characters here, but the data maximum remains the stored size. It can
// exceed what the ANSI reads return, so buffers sized from it are large enough.
LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass,
                                LPDWORD /*lpReserved*/, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                PFILETIME lpftLastWriteTime) {
    return queryInfo<Ansi>("RegQueryInfoKeyA", hKey, lpClass, lpcchClass, lpcSubKeys,
                           lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen,
                           lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    return enumValue<Wide>("RegEnumValueW", hKey, dwIndex, lpValueName, lpcchValueName, lpType,
                           lpData, lpcbData);
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    return enumValue<Ansi>("RegEnumValueA", hKey, dwIndex, lpValueName, lpcchValueName, lpType,
                           lpData, lpcbData);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD /*lpReserved*/, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
    return enumKey<Wide>("RegEnumKeyExW", hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass,
                         lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                             LPDWORD /*lpReserved*/, LPSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
    return enumKey<Ansi>("RegEnumKeyExA", hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass,
                         lpftLastWriteTime);
}

// The failure status is read back from the last error, so nothing that could change that error may
// run between release_call and GetLastError.
LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    // A status, where the other release calls set the last error.
    return release_call("RegCloseKey", value_of(hKey), {Host::hex(hKey)})
               ? ERROR_SUCCESS
               : static_cast<LSTATUS>(GetLastError());
}
