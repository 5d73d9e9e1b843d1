/*
 * These tests plant keys and values in a simulated registry, then read them back through the
 * Windows calls and compare names, sizes and statuses. The fixture opens keys, and listW walks a
 * whole key by sizing its buffers from one RegQueryInfoKeyW call and then asking index by index.
 * The cases cover listing order, short buffers, the ANSI code page, the WOW64 view and a registry
 * that changes between two walks. Planting must come before the open, because opening an absent
 * key fails.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "SimulatedHostGuard.hpp"

using zelvor::platform::sim::Host;
using zelvor::platform::sim::narrow;
using zelvor::platform::sim::utf16le;

namespace {

class SimulatedRegistry : public zelvor::testing::SimulatedHostTest {
protected:
    // A helper that returns a value cannot use ASSERT, so a failed open is reported with its path
    // and the test goes on with a null key.
    HKEY open(HKEY root, const wchar_t* path, REGSAM access = KEY_READ) {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, path, 0, access, &key)) << narrow(path);
        return key;
    }
};

// Only names are kept, in the order of their indexes; the walk reads the data but does not record
// it.
struct Listing {
    std::vector<std::string> keys;
    std::vector<std::string> values;
};

// Everything a key lists, asked the way a walker asks: the counts and
// maxima first, then each index with buffers sized from them.
Listing listW(HKEY key) {
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                               &values, &maxName, &maxData, nullptr, nullptr));
    Listing listing;
    // One buffer serves both kinds of names, so it takes the larger maximum, plus one for the NUL.
    std::vector<WCHAR> name(std::max(maxSubKey, maxName) + 1);
    // The extra byte keeps the buffer from being empty when the data maximum is 0; a null data
    // pointer would turn the read into a size query.
    std::vector<BYTE> data(maxData + 1);
    for (DWORD i = 0; i < subKeys; ++i) {
        // The length is both input and output: each call replaces it with the length of the name
        // found, so it must be restored for the next index.
        DWORD length = maxSubKey + 1;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr));
        listing.keys.push_back(narrow(std::wstring(name.data(), length)));
    }
    for (DWORD i = 0; i < values; ++i) {
        DWORD length = maxName + 1;
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegEnumValueW(key, i, name.data(), &length, nullptr, &type, data.data(), &size));
        listing.values.push_back(narrow(std::wstring(name.data(), length)));
    }
    // The first index past each count must end the walk, which shows that the counts and the
    // enumeration agree.
    DWORD length = static_cast<DWORD>(name.size());
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, subKeys, name.data(), &length, nullptr,
                                                 nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueW(key, values, name.data(), &length, nullptr, nullptr, nullptr, nullptr));
    return listing;
}

}  // namespace

// Keys and values are listed in the order they were made, whatever their
// names; the maxima are in characters (names) and bytes (data).
TEST_F(SimulatedRegistry, KeysAndValuesAreEnumeratedInTheOrderTheyWereMade) {
    // The names are chosen so that creation order differs from alphabetical order, and the last
    // value is the unnamed one.
    host()
        .registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor")
        .sz("Zeta", "a longer text")
        .dword("alpha", 1)
        .value("", REG_BINARY, std::string(3, '\x01'));
    host().registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Tools");
    // Making Deep also makes its parent Agent. Only Agent is a direct sub-key of Vendor, so Deep
    // must not appear in the listing.
    host().registry.key(HKEY_LOCAL_MACHINE, "software\\vendor\\Agent\\Deep");
    host().registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\tools");  // the same key

    const HKEY key = open(HKEY_LOCAL_MACHINE, L"Software\\VENDOR");
    DWORD maxSubKey = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &maxSubKey, nullptr,
                               nullptr, &maxName, &maxData, nullptr, nullptr));
    EXPECT_EQ(5u, maxSubKey);  // "Tools", "Agent"
    EXPECT_EQ(5u, maxName);    // "alpha"
    // Each unit takes two bytes: (13 + 1) * 2 = 28, which outweighs the 4 bytes of the number and
    // the 3 of the binary value.
    EXPECT_EQ(28u, maxData);   // 13 units and the NUL
    const Listing listing = listW(key);
    // The key named twice appears once, with the spelling of its first creation.
    EXPECT_EQ((std::vector<std::string>{"Tools", "Agent"}), listing.keys);
    EXPECT_EQ((std::vector<std::string>{"Zeta", "alpha", ""}), listing.values);

    // The predefined roots are keys too.
    EXPECT_EQ(std::vector<std::string>{"SOFTWARE"}, listW(HKEY_LOCAL_MACHINE).keys);
    RegCloseKey(key);
}

// The in/out sizes: a name needs room for its NUL, data may be asked for
// its size alone, and a short buffer learns the size it needs.
TEST_F(SimulatedRegistry, ShortBuffersGetMoreDataAndTheSizeTheyNeed) {
    host().registry.key(HKEY_CURRENT_USER, "Environment").sz("Path", "C:\\Bin").sz("Temp", "T");
    const HKEY key = open(HKEY_CURRENT_USER, L"Environment");
    WCHAR name[8];
    DWORD length = 4;  // "Path" without room for its NUL
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    // Four characters and the NUL fit exactly. Passing a size without a data buffer asks for the
    // size alone: six characters and the NUL make 14 bytes.
    length = 5;
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(14u, size);
    BYTE data[14];
    // The size is one byte short of the 14 needed, and the length is raised again because the last
    // call left it at 4, too little for "Path" and its NUL.
    size = 13;
    length = 8;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, data, &size));
    EXPECT_EQ(14u, size);
    // The failed call had already delivered the name and set its length, so this must be restored
    // even after an error.
    length = 8;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, data, &size));
    EXPECT_EQ(utf16le(L"C:\\Bin") + std::string(2, '\0'),
              std::string(reinterpret_cast<char*>(data), size));
    // A count of 1 has room for the NUL alone, so no sub-key with a name can fit.
    length = 1;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr,
                                             nullptr, nullptr));
    RegCloseKey(key);
}

// The ANSI forms take and give names, and give texts, in the ANSI code
// page; other data is as stored.
TEST_F(SimulatedRegistry, AnsiFormsSpeakTheAnsiCodePage) {
    // Planted texts are UTF-8, where the accented letter takes two bytes; the ANSI calls below use
    // its single byte 0xE9.
    host()
        .registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Caf\xC3\xA9")
        .sz("Pr\xC3\xA9nom", "\xE2\x82\xAC 5")  // the euro sign is 0x80 in 1252
        .dword("Count", 7);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\caf\xE9", 0, KEY_READ, &key));
    DWORD size = 0;
    DWORD type = 0;
    // The first query asks for the type and size only, and its size then dimensions the buffer for
    // the second.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Pr\xE9nom", nullptr, &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    std::vector<BYTE> data(size);
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(key, "Pr\xE9nom", nullptr, nullptr, data.data(), &size));
    // The result is four bytes: 0x80, a space, the digit and the NUL. The explicit length keeps
    // that NUL in the expected string.
    EXPECT_EQ(std::string("\x80 5\0", 4), std::string(data.begin(), data.end()));

    CHAR name[16];
    DWORD length = sizeof name;
    DWORD count = 0;
    size = sizeof count;
    // Index 1 is the number, made second. Its four bytes must arrive unconverted for count to read
    // 7.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 1, name, &length, nullptr, &type,
                                           reinterpret_cast<LPBYTE>(&count), &size));
    EXPECT_EQ("Count", std::string(name, length));
    EXPECT_EQ(7u, count);
    length = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("Pr\xE9nom", std::string(name, length));
    HKEY software = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software));
    length = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumKeyExA(software, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("Caf\xE9", std::string(name, length));
    DWORD maxName = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &maxName, nullptr, nullptr, nullptr));
    // "Prénom" is six characters in the code page, though its planted UTF-8 form has seven bytes.
    EXPECT_EQ(6u, maxName);
    RegCloseKey(software);
    RegCloseKey(key);
}

// A WOW64 process that does not ask for the 64-bit view sees SOFTWARE\X as
// SOFTWARE\Wow6432Node\X; nothing else moves.
TEST_F(SimulatedRegistry, AWow64ProcessSeesThe32BitViewOfSoftware) {
    // Both spellings of the node appear in the rows, since the path is folded before it is
    // compared. A path that names the node outright reaches the 32-bit copy with either access.
    const struct {
        bool wow64;
        const wchar_t* path;
        REGSAM access;
        const char* expected;  // the "Bits" value seen
    } cases[] = {
        {true, L"SOFTWARE\\Vendor", KEY_READ, "32"},
        {true, L"SOFTWARE\\Vendor", KEY_READ | KEY_WOW64_64KEY, "64"},
        {true, L"Software\\Wow6432Node\\Vendor", KEY_READ, "32"},
        {true, L"SOFTWARE\\Wow6432Node\\Vendor", KEY_READ | KEY_WOW64_64KEY, "32"},
        {false, L"SOFTWARE\\Vendor", KEY_READ, "64"},
        {false, L"SOFTWARE\\Vendor", KEY_READ | KEY_WOW64_32KEY, "64"},
        {true, L"SYSTEM\\Vendor", KEY_READ, "system"},
    };
    for (const auto& c : cases) {
        // The guard comes first in each round, so the keys and the WOW64 setting of a row are made
        // on the host it sets up.
        zelvor::testing::SimulatedHostGuard fresh;
        // Each copy holds a different text under the same value name, so the text read tells which
        // key the open reached.
        host().registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor").sz("Bits", "64");
        host().registry.key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Vendor").sz("Bits", "32");
        host().registry.key(HKEY_LOCAL_MACHINE, "SYSTEM\\Vendor").sz("Bits", "system");
        host().wow64.processIsWow64(c.wow64);
        const HKEY key = open(HKEY_LOCAL_MACHINE, c.path, c.access);
        BYTE data[32];
        DWORD size = sizeof data;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Bits", nullptr, nullptr, data, &size))
            << narrow(c.path);
        // Taking off two bytes drops the UTF-16 NUL: "32" is read as 6 bytes, of which 4 are
        // compared.
        EXPECT_EQ(c.expected, narrow(zelvor::platform::sim::from_utf16le(data, size - 2)))
            << narrow(c.path) << " wow64=" << c.wow64 << " access=" << c.access;
        RegCloseKey(key);
    }
}

// A list that grows between two listings: each listing sees the counts of
// its own query, the new key last.
TEST_F(SimulatedRegistry, AListThatGrowsBetweenTwoListings) {
    host().registry.key(HKEY_USERS, "S-1-5-18");
    host().registry.key(HKEY_USERS, "S-1-5-19");
    // listW asks for the counts once per walk, so the second such call opens the second walk. The
    // key is added before that call counts, and the buffers and indexes then cover it.
    host()
        .faults.before("RegQueryInfoKeyW", [](Host& h) { h.registry.key(HKEY_USERS, "S-1-5-20"); })
        .onCall(2);
    EXPECT_EQ((std::vector<std::string>{"S-1-5-18", "S-1-5-19"}), listW(HKEY_USERS).keys);
    EXPECT_EQ((std::vector<std::string>{"S-1-5-18", "S-1-5-19", "S-1-5-20"}),
              listW(HKEY_USERS).keys);
}
