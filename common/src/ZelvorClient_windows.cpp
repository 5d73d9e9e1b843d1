/*
 * Finds the agent's directory in the registry and caches it for the process. The candidate keys
 * are read in turn through readRegistryString, and the first text obtained is trimmed and made
 * into a path. That search reads the registry on every call; maybeCheckInstallDir runs it just
 * while the cache is unset, and stores the path in the form the file library takes. Whether the
 * directory exists is not checked here.
 */
#include <windows.h>

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/filesystem/path.hpp>
#include <vector>

#include "Encodings.hpp"
#include "Logging.hpp"
#include "PlatformPath.hpp"
#include "RegistryString.hpp"
#include "WindowsHandles.hpp"
#include "ZelvorClient.hpp"
#include "ZelvorClientWindows.hpp"

namespace zelvor {

namespace common {

// Assigns `out` only on success, so a caller can reuse one optional over several attempts. The
// value's type is not asked for: REG_EXPAND_SZ text is read like REG_SZ and returned unexpanded.
bool readRegistryString(const std::wstring& subKey, const std::wstring& valueName,
                        boost::optional<std::wstring>& out) {
    const std::string keyText = wstring_log_msg(subKey);
    const std::string valueText = keyText + "\\" + wstring_log_msg(valueName);
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE, &opened);
    if (status != ERROR_SUCCESS) {
        LOG_DEBUG("Failed to open " << keyText << ". error=" << status);
        return false;
    }
    // Owns the handle from here on, so each return below closes the key.
    const WindowsRegistryHandle key(opened);
    LOG_TRACE("Opened " << static_cast<const void*>(HKEY_LOCAL_MACHINE) << "\\" << keyText
                        << " with handle " << static_cast<const void*>(opened));

    // With no buffer, the call reports the value's size in bytes.
    DWORD size = 0;
    status = RegQueryValueExW(opened, valueName.c_str(), nullptr, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        LOG_DEBUG("Failed to check size of " << valueText << ". error=" << status);
        return false;
    }
    // Text is stored as whole UTF-16 units; anything else is no text value.
    if (size == 0 || size % 2 != 0) {
        LOG_DEBUG("Unusable size of " << valueText << ". size=" << size);
        return false;
    }
    // The platform's bytes: UTF-16LE, two to a unit.
    std::vector<BYTE> buffer(size);
    // `size` goes in as the buffer's capacity and comes back as the bytes stored. A value that has
    // grown since the first call no longer fits, and the call fails.
    status = RegQueryValueExW(opened, valueName.c_str(), nullptr, nullptr, buffer.data(), &size);
    if (status != ERROR_SUCCESS) {
        LOG_DEBUG("Failed to read " << valueText << ". error=" << status);
        return false;
    }
    // The value may have shrunk between the two calls.
    std::wstring text = utf16le_bytes_to_wide(buffer.data(), std::min<size_t>(size, buffer.size()));
    // Stored text may or may not end in a NUL, so one is dropped if present. A value of a single
    // NUL becomes an empty text and still counts as found.
    if (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    out = text;
    return true;
}

}  // namespace common

namespace {

// The order is the precedence: the first key with a readable "Path" wins.
const wchar_t* const kClientKeys[] = {
    L"Software\\Zelvor\\Zelvor Client",
    L"Software\\Wow6432Node\\Zelvor\\Zelvor Client",
    L"Software\\Osprane\\Tidewatch",
    L"Software\\Wow6432Node\\Osprane\\Tidewatch",
};

}  // namespace

ZelvorClient::PathPtr find_client_directory_in_registry() {
    boost::optional<std::wstring> found;
    for (const wchar_t* key : kClientKeys) {
        if (common::readRegistryString(key, L"Path", found)) {
            break;
        }
    }
    // Still unset means that all four attempts failed.
    if (!found) {
        LOG_INFO("Failed to find Zelvor Client install");
        return ZelvorClient::PathPtr();
    }
    LOG_INFO("Found Zelvor Client install at: '" << common::wstring_log_msg(*found) << "'");
    boost::algorithm::trim(*found);
    // Converted by the layer, not by the file library's locale, which throws
    // on characters beyond ASCII under the C locale.
    return ZelvorClient::PathPtr(new boost::filesystem::path(platform::path_from_wide(*found)));
}

void ZelvorClient::maybeCheckInstallDir() {
    if (_installDir) {
        return;
    }
    LOG_DEBUG("Attempting to determine client directory");
    const PathPtr found = find_client_directory_in_registry();
    // Its users hand it to the file library.
    _installDir =
        found ? PathPtr(new boost::filesystem::path(platform::file_library_path(found->string())))
              : found;
    // This tests the optional, not the pointer in it: a failed search stores a null pointer and
    // passes.
    BOOST_ASSERT_MSG(_installDir, "_installDir");
}

}  // namespace zelvor
