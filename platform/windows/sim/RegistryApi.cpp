// The registry of the simulated host.
#include <cstring>

#include "SimInternal.hpp"

using namespace zelvor::platform::sim;

namespace {

// The folded full path of a key handle (predefined root or opened key).
bool keyPath(HKEY key, std::wstring& path) {
    const std::string root = Registry::rootName(key);
    if (!root.empty()) {
        path = fold(widen(root));
        return true;
    }
    const auto opened = host().resources.object<KeyObject>(value_of(key), HandleKind::RegistryKey);
    if (!opened) {
        return false;
    }
    path = opened->path;
    return true;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    const std::string sub = lpSubKey ? narrow(lpSubKey) : "";
    const Entered call = host().enter(
        "RegOpenKeyExW",
        {Registry::rootName(hKey), sub, std::to_string(ulOptions), std::to_string(samDesired)});
    if (call.stops()) {
        return call.status<LSTATUS>();
    }
    std::wstring parent;
    if (!keyPath(hKey, parent)) {
        return ERROR_INVALID_HANDLE;
    }
    std::wstring path = parent;
    if (!sub.empty()) {
        path += L"\\" + fold(widen(sub));
    }
    if (host().registry.findFolded(path) == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto key = std::make_shared<KeyObject>();
    key->path = path;
    *phkResult = handle_of<HKEY>(host().resources.open(HandleKind::RegistryKey, narrow(path), key));
    return call.result<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    (void)lpReserved;
    const std::string name = lpValueName ? narrow(lpValueName) : "";
    const Entered call = host().enter("RegQueryValueExW", {Host::hex(hKey), name});
    if (call.stops()) {
        return call.status<LSTATUS>();
    }
    const auto opened = host().resources.object<KeyObject>(value_of(hKey), HandleKind::RegistryKey);
    if (!opened) {
        return ERROR_INVALID_HANDLE;
    }
    const Registry::Key* key = host().registry.findFolded(opened->path);
    const Registry::Value* value = key ? key->find(name) : nullptr;
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (lpType != nullptr) {
        *lpType = value->type;
    }
    const DWORD size = static_cast<DWORD>(value->bytes.size());
    if (lpData == nullptr) {
        if (lpcbData != nullptr) {
            *lpcbData = size;
        }
        return call.result<LSTATUS>(ERROR_SUCCESS);
    }
    if (lpcbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // The stored bytes as they are: UTF-16LE for texts.
    std::memcpy(lpData, value->bytes.data(), size);
    *lpcbData = size;
    return call.result<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    // A status, where the other release calls set the last error.
    return release_call("RegCloseKey", value_of(hKey), {Host::hex(hKey)})
               ? ERROR_SUCCESS
               : static_cast<LSTATUS>(GetLastError());
}
