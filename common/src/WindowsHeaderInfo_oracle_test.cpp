// The PE header reader against the cross binutils' objdump, which reads the
// same headers on its own: over every fixture of this build, every DLL that
// Debian's mingw-w64 packages install and, when ZELVOR_PE_ORACLE_DIR names a
// directory, every file in it.
#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "PeTestFiles.hpp"
#include "ProgramRunner.hpp"
#include "WindowsHeaderInfo.hpp"

using namespace zelvor::common;
using namespace zelvor::testing;
namespace fs = boost::filesystem;

namespace {

typedef std::vector<std::string> Names;

// Where Debian's mingw-w64 packages put their DLLs.
const char* const kInstalledDllRoots[] = {"/usr/x86_64-w64-mingw32", "/usr/i686-w64-mingw32",
                                          "/usr/lib/gcc/x86_64-w64-mingw32",
                                          "/usr/lib/gcc/i686-w64-mingw32"};

// `contents` is false for a section without data in the file, such as .bss, for which objdump
// still shows a size.
struct ObjdumpSection {
    std::string name;
    std::uint32_t size;
    bool contents;
};

// What "objdump -p -h" prints of one file.
struct ObjdumpView {
    bool peImage = false;
    std::uint32_t characteristics = 0;
    std::string compileTime;
    // Stays 1 if the line is missing, and rounding up to 1 changes nothing.
    std::uint32_t fileAlignment = 1;
    bool exports = false;
    std::string dllName;
    std::uint32_t exportNames = 0;
    std::string exportTimestamp;
    Names exported;
    Names imported;
    std::vector<ObjdumpSection> sections;
};

// std::stoul throws when there are no digits; the callers pass only what a pattern has matched as
// hexadecimal.
std::uint32_t hex(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

// The C library's own reckoning, not the reader's.
std::string isoTime(std::time_t when) {
    // gmtime_r gives UTC whatever the time zone of the test process.
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// ctime's "Thu Jan  1 00:00:00 1970", printed in UTC.
std::string isoFromCtime(const std::string& text) {
    // Three letters and a terminator, matching the width in %3s.
    char weekday[4], month[4];
    int day, hour, minute, second, year;
    if (std::sscanf(text.c_str(), "%3s %3s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute,
                    &second, &year) != 7) {
        // Returned as text and not thrown, so the later comparison fails and shows what could not
        // be read.
        return "unreadable: " + text;
    }
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char iso[64];
    // The position in the month string gives the number: "Mar" is found at 6, and 6 / 3 + 1 is 3.
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", year,
                  static_cast<int>(months.find(month) / 3 + 1), day, hour, minute, second);
    return iso;
}

// Reads the output line by line, taking the first pattern that fits the whole line. The flags
// carry what a single line cannot tell: whether the import walk would have ended, and whether the
// export part or its name list has begun.
ObjdumpView parseObjdump(const std::string& output) {
    static const boost::regex characteristics(R"(^Characteristics 0x([0-9a-f]+)$)");
    static const boost::regex compileTime(R"(^Time/Date\t+(.+)$)");
    static const boost::regex fileAlignment(R"(^FileAlignment\s+([0-9a-f]+)$)");
    // Of the six columns it captures the second, fifth and sixth: the lookup table, the name and
    // the address table.
    static const boost::regex descriptor(
        R"(^ [0-9a-f]{8}\t([0-9a-f]{8}) [0-9a-f]{8} [0-9a-f]{8} ([0-9a-f]{8}) ([0-9a-f]{8})$)");
    static const boost::regex member(R"(^\t[0-9a-f]+\t +[0-9]+  (\S+).*$)");
    static const boost::regex exportName(R"(^Name\s+[0-9a-f]+ ?(.*)$)");
    static const boost::regex exportStamp(R"(^Time/Date stamp\s+([0-9a-f]+)$)");
    static const boost::regex exportCount(R"(^\t\[Name Pointer/Ordinal\] Table\t([0-9a-f]+)$)");
    static const boost::regex exportEntry(R"(^\t\[\s*[0-9]+\] (.*)$)");
    // A section takes two lines, and this matches the first; the flags are on the second.
    static const boost::regex section(
        R"(^ *[0-9]+ (\S+) +([0-9a-f]{8}) +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]{8} +2\*\*[0-9]+$)");

    ObjdumpView view;
    std::istringstream in(output);
    std::string line;
    boost::smatch m;
    bool importsEnded = false;
    bool inExports = false;
    bool inExportNames = false;
    while (std::getline(in, line)) {
        // Linked images have a format name beginning with "pei-", while plain object files have
        // "pe-" and so do not count.
        if (line.find("file format pei-") != std::string::npos) {
            view.peImage = true;
        } else if (boost::regex_match(line, m, characteristics)) {
            view.characteristics = hex(m[1]);
        } else if (boost::regex_match(line, m, exportStamp)) {
            view.exportTimestamp = isoTime(static_cast<std::time_t>(hex(m[1])));
        } else if (boost::regex_match(line, m, compileTime)) {
            view.compileTime = isoFromCtime(m[1]);
        } else if (boost::regex_match(line, m, fileAlignment)) {
            view.fileAlignment = hex(m[1]);
        } else if (boost::regex_match(line, m, descriptor)) {
            // The reader's walk ends at the first descriptor without a lookup
            // table, a name or an address table.
            importsEnded = importsEnded || hex(m[1]) == 0 || hex(m[2]) == 0 || hex(m[3]) == 0;
        } else if (boost::regex_match(line, m, member)) {
            // Once importsEnded is set it stays set, so members of later descriptors are dropped,
            // just as the reader never reaches them.
            if (!importsEnded && m[1] != "<none>") {  // <none>: by ordinal
                view.imported.push_back(m[1]);
            }
        } else if (line.find("The Export Tables (interpreted") == 0) {
            view.exports = inExports = true;
        } else if (inExports && boost::regex_match(line, m, exportName)) {
            // The pattern would fit other lines that begin with "Name" and a number, hence the
            // test for the export part.
            view.dllName = m[1];
        } else if (inExports && boost::regex_match(line, m, exportCount)) {
            view.exportNames = hex(m[1]);
        } else if (inExports && line == "[Ordinal/Name Pointer] Table") {
            inExportNames = true;
        } else if (inExportNames && boost::regex_match(line, m, exportEntry)) {
            view.exported.push_back(m[1]);
        } else if (boost::regex_match(line, m, section)) {
            std::string flags;
            // Taken from the stream here, so the main loop does not see the flags as a line of
            // their own.
            std::getline(in, flags);
            view.sections.push_back({m[1], hex(m[2]), flags.find("CONTENTS") != std::string::npos});
        } else {
            // The first line that fits no pattern closes the name list, so bracketed lines further
            // on are not taken for exports.
            inExportNames = false;
        }
    }
    return view;
}

// Widens byte by byte, which matches the reader's conversion only for ASCII names.
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// 0x234 with an alignment of 0x200 becomes 0x400. An alignment of 0 returns the value as it is and
// avoids dividing by zero.
std::uint32_t roundUp(std::uint32_t value, std::uint32_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// objdump shows a section's virtual size when its raw data is padded past
// it, and the long name that a "/<offset>" name stands for.
void expectSameSections(const WindowsHeaderInfo& info, const ObjdumpView& view) {
    // The loop indexes both lists together, so it must not start when they differ in length. The
    // assertion leaves only this function; the caller goes on with its other checks.
    ASSERT_EQ(view.sections.size(), info.sections()->size());
    for (std::size_t i = 0; i < view.sections.size(); ++i) {
        const PeSectionInfo& ours = info.sections()->at(i);
        const ObjdumpSection& theirs = view.sections[i];
        SCOPED_TRACE(theirs.name);
        // The long name behind a "/4" is not looked up: any slash followed by digits is accepted.
        EXPECT_TRUE(ours.name == theirs.name ||
                    boost::regex_match(ours.name, boost::regex("/\\d+")))
            << ours.name;
        // Three sizes agree: the same number, objdump's size padded to the file alignment, or 0 in
        // the file for a section without contents.
        EXPECT_TRUE(ours.size == theirs.size ||
                    ours.size == roundUp(theirs.size, view.fileAlignment) ||
                    (ours.size == 0 && !theirs.contents))
            << "raw size " << ours.size << ", objdump's size " << theirs.size;
    }
}

void expectSameReading(const std::string& path, const ObjdumpView& view) {
    const WindowsHeaderInfo info(path);
    ASSERT_TRUE(info.isValid());
    // The DLL flag is tested first because a DLL has the executable flag too. The values are
    // written out here, so a wrong constant in the reader would show up.
    const std::uint32_t type = (view.characteristics & 0x2000)   ? WindowsHeaderInfo::kDll
                               : (view.characteristics & 0x0002) ? WindowsHeaderInfo::kExecutable
                                                                 : WindowsHeaderInfo::kNeither;
    EXPECT_EQ(type, info.peType());
    EXPECT_EQ(view.compileTime, info.compileTime());
    expectSameSections(info, view);
    if (view.exports) {
        EXPECT_EQ(wide(view.dllName), info.dllExportName());
        EXPECT_EQ(view.exportNames, info.exportNumNames());
        EXPECT_EQ(view.exportTimestamp, info.exportTimestamp());
    } else {
        EXPECT_TRUE(info.dllExportName().empty());
        EXPECT_EQ(0u, info.exportNumNames());
        // The reader writes a text even for a stamp of 0, so an empty one shows that it read no
        // export directory.
        EXPECT_TRUE(info.exportTimestamp().empty());
    }
    // Whole lists are compared, so order and repeated names count too.
    EXPECT_EQ(view.exported, narrow_ascii(*info.exportFunctions()));
    EXPECT_EQ(view.imported, narrow_ascii(*info.importFunctions()));
}

void addFiles(const fs::path& root, bool dllsOnly, std::vector<std::string>& files) {
    // Passing an error code keeps the filesystem calls from throwing for a directory that is
    // absent or unreadable. Such a root simply adds nothing, and it is for the caller to check how
    // many files were found.
    boost::system::error_code error;
    if (!fs::is_directory(root, error)) {
        return;
    }
    for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        if (fs::is_regular_file(it->path(), error) &&
            (!dllsOnly || boost::algorithm::iends_with(it->path().string(), ".dll"))) {
            files.push_back(it->path().string());
        }
    }
}

// Compares every file that objdump reads as a PE image; returns how many.
std::size_t compareAll(const std::vector<std::string>& files, std::vector<std::string>& notPe) {
    std::size_t compared = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        ProgramOptions options;
        // isoFromCtime takes the printed time as UTC, and the patterns expect the English wording,
        // so both settings are needed for a fair comparison.
        options.env = {{"TZ", "UTC"}, {"LC_ALL", "C"}};
        const ProgramResult objdump = runProgram({ZELVOR_OBJDUMP, "-p", "-h", path}, options);
        const ObjdumpView view = parseObjdump(objdump.out);
        // A file objdump rejects is only noted here; each test decides whether that is a failure.
        if (objdump.exitStatus != 0 || !view.peImage) {
            notPe.push_back(path);
            continue;
        }
        expectSameReading(path, view);
        // Counts the files compared, whether or not they agreed; differences are reported by the
        // expectations, with the path from the trace.
        ++compared;
    }
    return compared;
}

}  // namespace

TEST(WindowsHeaderInfoOracle, ReadsWhatObjdumpReadsInEveryFixtureAndInstalledDll) {
    std::vector<std::string> fixtures;
    addFiles(ZELVOR_PE_FIXTURE_DIR, /*dllsOnly=*/false, fixtures);
    std::vector<std::string> installed;
    for (const char* root : kInstalledDllRoots) {
        addFiles(root, /*dllsOnly=*/true, installed);
    }
    // The exact number guards against a fixture directory that is only partly built, and has to
    // change whenever a fixture is added or removed. The installed DLLs depend on the packages, so
    // they only have a minimum.
    ASSERT_EQ(10u, fixtures.size());
    ASSERT_LE(10u, installed.size()) << "scripts/install-deps.sh installs the mingw-w64 packages";

    std::vector<std::string> notPe;
    EXPECT_EQ(fixtures.size(), compareAll(fixtures, notPe));
    EXPECT_EQ(installed.size(), compareAll(installed, notPe));
    // Both calls append to the same list, so a failure prints the path of each file that objdump
    // did not accept.
    EXPECT_EQ(Names{}, notPe);
    std::cout << "compared " << fixtures.size() << " fixtures and " << installed.size()
              << " installed DLLs with objdump\n";
}

TEST(WindowsHeaderInfoOracle, ReadsWhatObjdumpReadsInTheNamedDirectory) {
    const char* directory = std::getenv("ZELVOR_PE_ORACLE_DIR");
    // An empty value counts as unset, and the test is skipped, not failed.
    if (directory == nullptr || *directory == '\0') {
        GTEST_SKIP() << "ZELVOR_PE_ORACLE_DIR names no directory";
    }
    std::vector<std::string> files;
    addFiles(directory, /*dllsOnly=*/false, files);
    // A mistyped path yields no files and would otherwise pass without comparing anything.
    ASSERT_FALSE(files.empty()) << directory << " holds no files";
    std::vector<std::string> notPe;
    const std::size_t compared = compareAll(files, notPe);
    // Any file may lie in this directory, so those that are not PE images are listed and do not
    // fail the test.
    std::cout << "compared " << compared << " files with objdump; " << notPe.size()
              << " it does not read as PE images:\n";
    for (const std::string& path : notPe) {
        std::cout << "  " << path << "\n";
    }
}
