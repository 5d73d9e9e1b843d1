/*
 * Runs the registry look-up against a simulated Windows host, whose registry, injected faults and
 * call log the tests arrange and inspect. The first tests take readRegistryString alone, through
 * odd values, failures and a value changing between its two queries. The later ones cover the
 * search over the four keys and the path it yields, and the last two the once-per-process cache,
 * one of them in a separate probe program.
 */
#include <gtest/gtest.h>

#include "DescribedHost.hpp"
#include "LogCapture.hpp"
#include "PlatformPath.hpp"
#include "ProgramRunner.hpp"
#include "RegistryString.hpp"
#include "SimulatedHostGuard.hpp"
#include "ZelvorClientWindows.hpp"

using zelvor::common::readRegistryString;
using zelvor::testing::LogCapture;

namespace {

class RegistryStrings : public zelvor::testing::SimulatedHostTest {
protected:
    zelvor::platform::sim::Registry::Key& key() {
        return host().registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor\\Zelvor Client");
    }
    // Builds raw registry bytes, low byte first, with no NUL added: L"abc" gives the six bytes 61
    // 00 62 00 63 00. Only the low 16 bits of each wchar_t are kept, so characters that need a
    // surrogate pair are not for this helper.
    static std::string utf16(const std::wstring& text) {
        std::string bytes;
        for (wchar_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>((unit >> 8) & 0xFF);
        }
        return bytes;
    }
};

// Repeats the searched keys in their expected order, so that a change of order or spelling in the
// look-up fails a test.
const char* const kKeys[] = {
    "Software\\Zelvor\\Zelvor Client",
    "Software\\Wow6432Node\\Zelvor\\Zelvor Client",
    "Software\\Osprane\\Tidewatch",
    "Software\\Wow6432Node\\Osprane\\Tidewatch",
};

}  // namespace

TEST_F(RegistryStrings, TextsOfWholeUnitsAreReadAndTheirNulDropped) {
    // "Odd" holds five bytes, two units and a half, and "Empty" none; both are turned down by the
    // size check. "OnlyNul" holds one unit, which is dropped, leaving an empty text that was
    // nevertheless found.
    key()
        .sz("Path", "C:\\Zelvor\\")
        .value("NoNul", REG_SZ, utf16(L"abc"))
        .value("Expand", REG_EXPAND_SZ, utf16(std::wstring(L"x") + L'\0'))
        .value("Empty", REG_SZ, "")
        .value("Odd", REG_SZ, utf16(L"ab") + "c")
        .value("OnlyNul", REG_SZ, utf16(std::wstring(1, L'\0')));
    const struct {
        const wchar_t* value;
        bool found;
        std::wstring text;
    } cases[] = {
        {L"Path", true, L"C:\\Zelvor\\"}, {L"NoNul", true, L"abc"}, {L"Expand", true, L"x"},
        {L"OnlyNul", true, L""},          {L"Empty", false, L""},   {L"Odd", false, L""},
    };
    for (const auto& c : cases) {
        boost::optional<std::wstring> out;
        EXPECT_EQ(c.found, readRegistryString(L"Software\\Zelvor\\Zelvor Client", c.value, out))
            << zelvor::platform::sim::narrow(c.value);
        // The return value and the optional must agree: set on success, untouched on failure.
        EXPECT_EQ(c.found, static_cast<bool>(out));
        if (out) {
            EXPECT_EQ(c.text, *out);
        }
    }
}

TEST_F(RegistryStrings, EveryFailureEndsTheAttemptWithItsLogLine) {
    key().sz("Path", "C:\\Zelvor");
    LogCapture log;
    boost::optional<std::wstring> out;
    EXPECT_FALSE(readRegistryString(L"Software\\Missing", L"Path", out));
    EXPECT_TRUE(log.contains("Failed to open Software\\Missing. error=2"));
    EXPECT_FALSE(readRegistryString(L"Software\\Zelvor\\Zelvor Client", L"Other", out));
    EXPECT_TRUE(
        log.contains("Failed to check size of Software\\Zelvor\\Zelvor Client\\Other. error=2"));
    // Queries are counted over the whole test. The missing key never reached one, "Other" failed
    // at its size query, the first, and "Path" makes the second for its size and the third for its
    // text. Failing the third therefore hits the read.
    host().faults.fail("RegQueryValueExW", ERROR_ACCESS_DENIED).onCall(3);
    EXPECT_FALSE(readRegistryString(L"Software\\Zelvor\\Zelvor Client", L"Path", out));
    EXPECT_TRUE(log.contains("Failed to read Software\\Zelvor\\Zelvor Client\\Path. error=5"));
    // One optional served all three attempts, so this shows that none of the failures assigned it.
    EXPECT_FALSE(out);
    // The key was opened as documented and closed every time (the guard checks).
    EXPECT_EQ((std::vector<std::string>{"HKLM", "Software\\Missing", "0", "1"}),
              host().log.calls("RegOpenKeyExW").at(0).args);
}

// The value changes between the size query and the read: a shorter one is
// read as it is then, a longer one no longer fits and fails the read.
TEST_F(RegistryStrings, AValueThatChangesBetweenTheTwoQueries) {
    // The buffer is sized for a path of 23 characters. The replacement of 4 fits, and the reported
    // size cuts the text to it; the one of 43 does not fit, which gives error 234,
    // ERROR_MORE_DATA.
    const struct {
        const char* then;
        bool found;
        std::wstring text;
    } cases[] = {
        {"C:\\Z", true, L"C:\\Z"},
        {"C:\\Program Files (x86)\\Zelvor\\Zelvor Client", false, L""},
    };
    for (const auto& c : cases) {
        // Each case needs its own host, because the fault below counts calls and must meet the
        // second query of this case.
        zelvor::testing::SimulatedHostGuard fresh;
        key().sz("Path", "C:\\Program Files\\Zelvor");
        const std::string then = c.then;
        // The first query asks for the size and the second reads, so changing the value just
        // before the second falls exactly between them.
        host()
            .faults
            .before("RegQueryValueExW",
                    [then](zelvor::platform::sim::Host& h) {
                        h.registry.key(HKEY_LOCAL_MACHINE, kKeys[0]).sz("Path", then);
                    })
            .onCall(2);
        LogCapture log;
        boost::optional<std::wstring> out;
        EXPECT_EQ(c.found, readRegistryString(L"Software\\Zelvor\\Zelvor Client", L"Path", out))
            << c.then;
        EXPECT_EQ(c.found, static_cast<bool>(out));
        if (out) {
            EXPECT_EQ(c.text, *out);
        } else {
            EXPECT_TRUE(
                log.contains("Failed to read Software\\Zelvor\\Zelvor Client\\Path. error=234"));
        }
    }
}

TEST_F(RegistryStrings, TheFourKeysAreTriedInOrder) {
    const struct {
        std::vector<int> keysWithPath;
        std::string expected;  // "" for none
    } cases[] = {
        {{0, 1, 2, 3}, "C:\\Key0"},
        {{1, 2}, "C:\\Key1"},
        {{2, 3}, "C:\\Key2"},
        {{3}, "C:\\Key3"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // A new host per case keeps keys and logged calls of earlier cases out of the comparison
        // of opened keys below.
        zelvor::testing::SimulatedHostGuard fresh;
        for (size_t i = 0; i < 4; ++i) {
            auto& k = host().registry.key(HKEY_LOCAL_MACHINE, kKeys[i]);
            if (std::find(c.keysWithPath.begin(), c.keysWithPath.end(), static_cast<int>(i)) !=
                c.keysWithPath.end()) {
                k.sz("Path", "C:\\Key" + std::to_string(i));
            }
        }
        const zelvor::ZelvorClient::PathPtr dir = zelvor::find_client_directory_in_registry();
        // A null pointer is compared as "", the table's mark for no result.
        EXPECT_EQ(c.expected, dir ? dir->string() : "");
        std::vector<std::string> opened;
        for (const auto& call : host().log.calls("RegOpenKeyExW"))
            opened.push_back(call.args.at(1));
        // The last digit of the expected path is the index of the winning key: "C:\\Key2" means
        // that keys 0, 1 and 2 were opened, three in all. With no result all four must have been
        // tried.
        const size_t tried = c.expected.empty() ? 4 : (c.expected.back() - '0') + 1u;
        EXPECT_EQ(std::vector<std::string>(kKeys, kKeys + tried), opened);
    }
}

TEST_F(RegistryStrings, TheFoundPathIsTrimmedAndNotCheckedForExistence) {
    // Blanks surround the path and also stand inside it; just the outer ones may go, and the
    // closing backslash stays. The directory is never created, so finding it shows that existence
    // plays no part.
    host().registry.key(HKEY_LOCAL_MACHINE, kKeys[2]).sz("Path", " \tC:\\No Such Dir\\ \r\n");
    LogCapture log;
    const zelvor::ZelvorClient::PathPtr dir = zelvor::find_client_directory_in_registry();
    ASSERT_TRUE(dir);
    EXPECT_EQ("C:\\No Such Dir\\", dir->string());
    // Logged untrimmed (the log stream ends the message at the line break).
    EXPECT_TRUE(log.contains("Found Zelvor Client install at: ' \tC:\\No Such Dir\\ "))
        << ::testing::PrintToString(log.messages());
}

// A directory with characters beyond ASCII is taken as it is by a program
// that runs in the C locale, where the file library's own conversion of
// wide text throws; the program gets it as the file library's path.
TEST_F(RegistryStrings, ANonAsciiPathIsTakenAsItIsInTheCLocale) {
    const std::string path = "C:\\Z\xC3\xA9lvor\\\xE5\xAE\xA2";
    host().registry.key(HKEY_LOCAL_MACHINE, kKeys[0]).sz("Path", path);
    // The file library's form lies below the simulated host's root, with the drive as a directory
    // and forward slashes. The probe must print this form, not the registry's text.
    const std::string libraryPath = zelvor::platform::file_library_path(path);
    EXPECT_EQ(host().files.root() + "/C/Z\xC3\xA9lvor/\xE5\xAE\xA2", libraryPath);
    const zelvor::testing::DescribedHost described;
    zelvor::testing::ProgramOptions options;
    options.env = described.environment();
    // LC_ALL takes precedence over the other locale variables; removing those as well leaves the C
    // locale as the sole setting.
    options.env["LC_ALL"] = "C";
    options.unsetEnv = {"LANG", "LC_CTYPE"};
    const zelvor::testing::ProgramResult result = zelvor::testing::runProgram(
        {zelvor::testing::builtProgram("client_dir_probe"), "ask"}, options);
    EXPECT_EQ(0, result.exitStatus) << result.err;
    EXPECT_EQ("dir=" + libraryPath + "\n", result.out);
}

TEST_F(RegistryStrings, TheInstallationDirectoryIsLookedUpOncePerProcess) {
    // Runs in a process of its own (as every test under ctest): the look-up
    // is made by the first call only.
    LogCapture log;
    EXPECT_FALSE(zelvor::ZelvorClient::installationDir());
    // The value arrives after the first answer, so a second look-up would find it and return a
    // path.
    host().registry.key(HKEY_LOCAL_MACHINE, kKeys[0]).sz("Path", "C:\\Zelvor");
    EXPECT_FALSE(zelvor::ZelvorClient::installationDir());
    // Four opens are one full pass over the keys. A second pass would have stopped at the first
    // key and made it five.
    EXPECT_EQ(4u, host().log.count("RegOpenKeyExW"));
    EXPECT_EQ(1u, log.count("Attempting to determine client directory"));
    EXPECT_EQ(1u, log.count("Failed to find Zelvor Client install"));
}
