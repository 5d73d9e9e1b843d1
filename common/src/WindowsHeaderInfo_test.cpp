/*
 * Checks what WindowsHeaderInfo reports for whole, damaged and plainly foreign files. Input comes
 * three ways: linked fixtures read as they are, fixtures with header fields overwritten by put16
 * or put32, and images laid out by madeExports or madeImports, which a table row then changes at a
 * known offset. Where messages matter, a LogCapture is created before the read so that it sees
 * them. Two outcomes are kept apart throughout: a bad header or a failed read makes the file
 * invalid, while a table entry pointing outside its section is skipped and the file stays valid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "PeFile.hpp"
#include "PeTestFiles.hpp"
#include "TempDir.hpp"
#include "WindowsHeaderInfo.hpp"

using namespace zelvor::common;
using namespace zelvor::testing;

namespace {

typedef std::vector<std::string> Names;

// The x86_64 fixtures are PE32+ images and the i686 ones PE32, so a loop over both covers both
// header layouts.
const char* const kArches[] = {"x86_64", "i686"};

// The first section of that name decides: if it is empty the answer is false, even if a later
// section of the same name has bytes.
bool hasSection(const WindowsHeaderInfo& info, const std::string& name) {
    for (const PeSectionInfo& section : *info.sections()) {
        if (section.name == name) {
            return section.size != 0;
        }
    }
    return false;
}

bool contains(const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A DLL exporting the names (in that order) under the module name, with its
// export directory at the start of the section.
MadePe madeExports(bool pe32Plus, const std::string& dll, const Names& names) {
    // Fixed places keep the parts apart: the directory at 0, the module name at 0x100, the name
    // table at 0x200 and the texts from 0x800. The tests overwrite fields by these offsets, so
    // moving a part here means changing their numbers too.
    MadePe pe(pe32Plus);
    const std::uint32_t directory = pe.rva(0);
    pe.exportDirectory(directory);
    pe.at32(directory + 4, 0x12345678);  // TimeDateStamp
    pe.at32(directory + 12, pe.rva(0x100));
    pe.text(pe.rva(0x100), dll);
    // The number of names is at +24 and the address of the name table at +32. The function count
    // and the address and ordinal tables are not written, as the tests ask only for names.
    pe.at32(directory + 24, static_cast<std::uint32_t>(names.size()));
    pe.at32(directory + 32, pe.rva(0x200));
    std::uint32_t text = pe.rva(0x800);
    for (std::size_t i = 0; i < names.size(); ++i) {
        pe.at32(pe.rva(0x200) + static_cast<std::uint32_t>(4 * i), text);
        pe.text(text, names[i]);
        // Texts follow each other with their terminators: "alpha" at 0x800 puts "beta" at 0x806
        // and "gamma" at 0x80B.
        text += static_cast<std::uint32_t>(names[i].size() + 1);
    }
    return pe;
}

// An entry must not be empty, since its first character is looked at, and a '#' must be followed
// by digits, or std::stoul throws.
struct Import {
    std::string module;
    Names entries;  // "#3" imports ordinal 3
};

// Import descriptors at the start of the section, then the lookup tables,
// the hint/name entries and the module names.
MadePe madeImports(bool pe32Plus, const std::vector<Import>& modules) {
    // Nothing writes a closing descriptor: the zero bytes after the last one serve as it. With the
    // lookup tables starting at 0x200, that leaves room for 24 modules of 20 bytes and the closing
    // one.
    MadePe pe(pe32Plus);
    const std::uint32_t entrySize = pe32Plus ? 8 : 4;
    std::uint32_t descriptor = pe.rva(0);
    std::uint32_t table = pe.rva(0x200);
    std::uint32_t hintName = pe.rva(0x800);
    std::uint32_t moduleName = pe.rva(0x1C00);
    pe.importDirectory(descriptor);
    for (const Import& import : modules) {
        pe.at32(descriptor, table);  // OriginalFirstThunk
        pe.at32(descriptor + 12, moduleName);
        pe.at32(descriptor + 16, table);  // FirstThunk: on disk a copy of the lookup table
        pe.text(moduleName, import.module);
        moduleName += static_cast<std::uint32_t>(import.module.size() + 1);
        for (const std::string& entry : import.entries) {
            std::uint64_t value = hintName;
            if (entry[0] == '#') {
                // The top bit marks an import by ordinal, bit 63 in an 8-byte entry and bit 31 in
                // a 4-byte one. "#7" thus becomes 0x80000007 in a PE32 image.
                value = (pe32Plus ? 1ull << 63 : 0x80000000ull) | std::stoul(entry.substr(1));
            } else {
                // The name starts two bytes in, after the hint, which is left as it is. The
                // entry's address is that of the hint, so value was taken before hintName moves
                // on.
                pe.text(hintName + 2, entry);
                // Two bytes of hint, the name and its terminator, rounded up to an even size:
                // "Sleep" takes 8 bytes, "GetTickCount" 15 and so 16.
                hintName += static_cast<std::uint32_t>((2 + entry.size() + 2) & ~1u);
            }
            pe32Plus ? pe.at64(table, value) : pe.at32(table, static_cast<std::uint32_t>(value));
            table += entrySize;
        }
        table += entrySize;  // the zero entry that ends the table
        descriptor += 20;
    }
    return pe;
}

// The lookup entries come out in one run, each module's ended by a zero: GetTickCount is entry 0,
// Sleep 2, the first ordinal of the second module 4 and MessageBoxA 7. The descriptors are at 0,
// 20 and 40. The import tests below reach for these positions.
const std::vector<Import> kThreeModules = {{"KERNEL32.dll", {"GetTickCount", "#7", "Sleep"}},
                                           {"ordinals.dll", {"#3", "#4"}},
                                           {"USER32.dll", {"MessageBoxA"}}};

}  // namespace

TEST(WindowsHeaderInfo, ReadsTheFilesTheCrossCompilersMade) {
    for (const char* arch : kArches) {
        SCOPED_TRACE(arch);
        const WindowsHeaderInfo library(pe_fixture(arch, "sample_library.dll"));
        ASSERT_TRUE(library.isValid());
        EXPECT_EQ(WindowsHeaderInfo::kDll, library.peType());
        EXPECT_EQ(L"sample_library.dll", library.dllExportName());
        // One function is exported by ordinal only: four names of five.
        EXPECT_EQ(4u, library.exportNumNames());
        // The order is checked too. It is that of the export name table, which is sorted by byte
        // value, so "zelvor_a_" comes before "zelvor_add" because '_' is less than 'd'.
        EXPECT_EQ((Names{"zelvor_a_rather_long_exported_function_name_read_whole", "zelvor_add",
                         "zelvor_subtract", "zelvor_value"}),
                  narrow_ascii(*library.exportFunctions()));
        // The stamp depends on when the fixture was linked, so only its form is checked.
        // regex_match wants the whole string to fit, which also rules out an empty one.
        EXPECT_TRUE(boost::regex_match(library.exportTimestamp(),
                                       boost::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
        EXPECT_TRUE(boost::regex_match(library.compileTime(),
                                       boost::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
        // ".zelvordata" cut to the eight bytes a stripped image keeps.
        EXPECT_TRUE(hasSection(library, ".zelvord"));
        EXPECT_TRUE(hasSection(library, ".edata"));
        // One name is looked for instead of the full list, because the rest depends on the C
        // runtime the library was linked with.
        EXPECT_TRUE(contains(narrow_ascii(*library.importFunctions()), "DeleteCriticalSection"));

        const WindowsHeaderInfo program(pe_fixture(arch, "sample_program.exe"));
        ASSERT_TRUE(program.isValid());
        EXPECT_EQ(WindowsHeaderInfo::kExecutable, program.peType());
        EXPECT_TRUE(program.dllExportName().empty());
        EXPECT_EQ(0u, program.exportNumNames());
        EXPECT_TRUE(program.exportFunctions()->empty());
        EXPECT_TRUE(program.exportTimestamp().empty());
        const Names imports = narrow_ascii(*program.importFunctions());
        EXPECT_TRUE(contains(imports, "zelvor_add"));
        EXPECT_TRUE(contains(imports, "GetTickCount"));
        EXPECT_FALSE(contains(imports, "zelvor_hidden"));  // by ordinal

        // Linked without the C runtime and without a time stamp: one module
        // by name, one by ordinal only, which gives no name.
        const WindowsHeaderInfo tiny(pe_fixture(arch, "tiny_program.exe"));
        ASSERT_TRUE(tiny.isValid());
        // A stamp of zero is shown as the start of Unix time and not as an empty string; empty is
        // what a file gives whose header was not accepted.
        EXPECT_EQ("1970-01-01T00:00:00Z", tiny.compileTime());
        EXPECT_EQ(Names{"GetTickCount"}, narrow_ascii(*tiny.importFunctions()));

        // Debug sections keep their long names in the string table.
        const WindowsHeaderInfo debug(pe_fixture(arch, "sample_program_debug.exe"));
        ASSERT_TRUE(debug.isValid());
        // The reader passes on the name as the section header holds it, a slash and a decimal
        // offset such as "/4", without looking up the long name.
        EXPECT_TRUE(std::any_of(debug.sections()->begin(), debug.sections()->end(),
                                [](const PeSectionInfo& s) {
                                    return boost::regex_match(s.name, boost::regex("/\\d+"));
                                }));
    }
}

TEST(WindowsHeaderInfo, FilesThatAreNoPeImages) {
    std::string negative = pe_fixture_bytes("x86_64", "tiny_library.dll");
    // Offset 60 of the DOS header holds the position of the PE signature. As a signed number
    // 0xFFFFFFF8 is -8, which would lie before the start of the file.
    put32(negative, 60, 0xFFFFFFF8);
    std::string pastTheEnd = pe_fixture_bytes("x86_64", "tiny_library.dll");
    // Still positive as a signed number, so this one has to be caught by the size of the file and
    // not by its sign.
    put32(pastTheEnd, 60, 0x7FFFFFF0);
    std::string damaged = pe_fixture_bytes("i686", "tiny_library.dll");
    // Turns the 'E' of the "PE" signature into an 'X'; the DOS header before it stays whole.
    damaged[get32(damaged, 60) + 1] = 'X';
    // The text row is 80 bytes long, more than the 64 of a DOS header, so it is refused for its
    // content and not for its length.
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty", ""},
        {"shorter than a DOS header", "MZ\x90"},
        {"text", std::string(40, 'x') + "\nsome text of a file that is no program\n"},
        {"negative header offset", negative},
        {"header offset past the end", pastTheEnd},
        {"no PE signature", damaged},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        LogCapture log;
        const WindowsHeaderInfo info = read_pe_bytes(file.bytes);
        EXPECT_FALSE(info.isValid());
        EXPECT_EQ(1u, log.count("This is not a PE executable"));
        // Being no PE image is an ordinary answer with a message of its own. It must not be logged
        // as a failure to read.
        EXPECT_EQ("", pe_failure_of(log));
        EXPECT_TRUE(info.compileTime().empty());
    }
}

TEST(WindowsHeaderInfo, FileWithoutSectionsIsValidWithEmptyLists) {
    for (const char* arch : kArches) {
        SCOPED_TRACE(arch);
        std::string bytes = pe_fixture_bytes(arch, "tiny_library.dll");
        const PeOffsets at(bytes);
        // Only the count is cleared; the section table and the data directories stay in the file.
        // Type and stamp come from the file header and are still reported, while the lists must be
        // present but empty, since callers dereference them.
        put16(bytes, at.numberOfSections(), 0);
        LogCapture log;
        const WindowsHeaderInfo info = read_pe_bytes(bytes);
        EXPECT_TRUE(info.isValid());
        EXPECT_EQ(1u, log.count("Number of sections is 0. Skipping additional parsing"));
        EXPECT_EQ("1970-01-01T00:00:00Z", info.compileTime());
        EXPECT_EQ(WindowsHeaderInfo::kDll, info.peType());
        EXPECT_TRUE(info.sections()->empty());
        EXPECT_TRUE(info.exportFunctions()->empty());
        EXPECT_TRUE(info.importFunctions()->empty());
        EXPECT_EQ(0u, info.exportNumNames());
        EXPECT_TRUE(info.dllExportName().empty());
        EXPECT_TRUE(info.exportTimestamp().empty());
    }
}

TEST(WindowsHeaderInfo, TypeComesFromTheFlagsAndTheStampIsUnsigned) {
    // 0x0002 marks an executable image and 0x2000 a DLL. The DLL flag wins when both are set, as
    // in 0x2002, and is enough alone; with neither flag the file is still valid.
    const struct {
        std::uint16_t characteristics;
        std::uint32_t type;
    } types[] = {{0x0000, WindowsHeaderInfo::kNeither},
                 {0x0102, WindowsHeaderInfo::kExecutable},
                 {0x2000, WindowsHeaderInfo::kDll},
                 {0x2002, WindowsHeaderInfo::kDll}};
    for (const auto& row : types) {
        SCOPED_TRACE(row.characteristics);
        std::string bytes = pe_fixture_bytes("i686", "tiny_program.exe");
        put16(bytes, PeOffsets(bytes).characteristics(), row.characteristics);
        const WindowsHeaderInfo info = read_pe_bytes(bytes);
        EXPECT_TRUE(info.isValid());
        EXPECT_EQ(row.type, info.peType());
    }

    // The last row tells unsigned from signed: read as -1, the stamp would be one second before
    // 1970 instead of a date in 2106. The third falls on the leap day of a year divisible by 100
    // and by 400.
    const struct {
        std::uint32_t stamp;
        const char* text;
    } stamps[] = {{0, "1970-01-01T00:00:00Z"},
                  {0x12345678, "1979-09-05T22:51:36Z"},
                  {951782400, "2000-02-29T00:00:00Z"},
                  {0xFFFFFFFF, "2106-02-07T06:28:15Z"}};
    for (const auto& row : stamps) {
        std::string bytes = pe_fixture_bytes("x86_64", "tiny_program.exe");
        put32(bytes, PeOffsets(bytes).timeDateStamp(), row.stamp);
        EXPECT_EQ(row.text, read_pe_bytes(bytes).compileTime());
    }
}

TEST(WindowsHeaderInfo, OptionalHeaderSizesAndMagicNumbers) {
    // The size of the optional header picks the layout, 224 bytes for PE32 and 240 for PE32+, and
    // the magic number must then agree with it. A size of zero is accepted, and any other size
    // tried here is refused.
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        const char* failure;  // "" for a valid file
    } rows[] = {
        {"no optional header: neither sections nor tables",
         [] {
             std::string b = pe_fixture_bytes("x86_64", "tiny_library.dll");
             // The section count is untouched, yet the section list has to come back empty:
             // without an optional header the reader stops after the file header.
             put16(b, PeOffsets(b).sizeOfOptionalHeader(), 0);
             return b;
         },
         ""},
        {"a PE32 header with fewer data directories",
         [] {
             std::string b = pe_fixture_bytes("i686", "tiny_library.dll");
             // 216 is 224 less the 8 bytes of one data directory. Shorter headers are refused
             // outright, not read as far as they go.
             put16(b, PeOffsets(b).sizeOfOptionalHeader(), 216);
             return b;
         },
         "Unexpected optional header size"},
        {"240 bytes with the PE32 magic",
         [] {
             MadePe pe(/*pe32Plus=*/true);
             // The optional header follows the 4-byte signature and the 20-byte file header, which
             // here start at 0x40, so its magic number is at 0x58.
             put16(pe.bytes(), 0x58, 0x10b);
             return pe.bytes();
         },
         "Invalid optional header magic number"},
        {"224 bytes with the PE32+ magic",
         [] {
             MadePe pe(/*pe32Plus=*/false);
             put16(pe.bytes(), 0x58, 0x20b);
             return pe.bytes();
         },
         "Invalid optional header magic number"},
        {"section table cut short",
         [] {
             std::string b = pe_fixture_bytes("x86_64", "tiny_library.dll");
             // Section headers are 40 bytes each, so 60 bytes leave one whole header and half of
             // the next.
             b.resize(PeOffsets(b).sectionTable + 60);
             return b;
         },
         "Failed to read section info from header"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        const WindowsHeaderInfo info = read_pe_bytes(row.bytes());
        EXPECT_EQ(row.failure, pe_failure_of(log));
        // The empty failure text doubles as the mark of a valid row, so a file may neither fail in
        // silence nor log a failure and still count as valid.
        EXPECT_EQ(*row.failure == '\0', info.isValid());
        if (info.isValid()) {
            EXPECT_EQ(WindowsHeaderInfo::kDll, info.peType());
            EXPECT_EQ("1970-01-01T00:00:00Z", info.compileTime());
            EXPECT_TRUE(info.sections()->empty());
            EXPECT_TRUE(info.exportFunctions()->empty());
            EXPECT_TRUE(info.importFunctions()->empty());
        }
    }
}

TEST(WindowsHeaderInfo, ImportsByNameOnlyInBothWidths) {
    for (const bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus);
        // Takes messages from warning priority up. The empty list expected below means that
        // ordinals and the normal end of each table are not reported as trouble.
        LogCapture warnings(Poco::Message::PRIO_WARNING);
        const WindowsHeaderInfo info = madeImports(pe32Plus, kThreeModules).read();
        ASSERT_TRUE(info.isValid());
        // Unbound (no time stamps, no forwarder chains); ordinals give no name.
        EXPECT_EQ((Names{"GetTickCount", "Sleep", "MessageBoxA"}),
                  narrow_ascii(*info.importFunctions()));
        EXPECT_EQ(Names{}, warnings.messages());
    }
}

// Each row changes one part of a whole image and states what survives. A lost directory leaves
// nothing, a lost module name costs just that name, and a bad name table costs the names but not
// their count, which is reported as the file claims it.
TEST(WindowsHeaderInfo, ExportEntriesOutsideTheirSectionAreSkipped) {
    const Names names = {"alpha", "beta", "gamma"};
    // With 0xFFFFFFFF names the end of the table, reckoned in 32 bits, would wrap to four bytes
    // before its start and seem to fit. Three names need 12 bytes of table, so a table 8 bytes
    // before the end of the section is refused whole, though two entries would fit.
    const struct {
        const char* name;
        std::function<void(MadePe&)> change;
        const char* dll;
        Names exported;
        std::uint32_t numNames;
        const char* warning;
    } rows[] = {
        {"whole", [](MadePe&) {}, "made.dll", names, 3, ""},
        {"directory cut by the end of the section",
         [](MadePe& pe) { pe.exportDirectory(pe.rva(0x2000 - 20)); },
         "",
         {},
         0,
         "The export directory lies outside the data of its section"},
        {"directory beyond the raw data, within the virtual size",
         [](MadePe& pe) {
             // The section now spans 0x3000 bytes in memory but keeps 0x2000 in the file. A
             // directory at 0x2800 is inside the first and has no bytes in the second, so the raw
             // size has to be the bound.
             put32(pe.bytes(), pe.sectionHeader() + 8, 0x3000);  // VirtualSize
             pe.exportDirectory(pe.rva(0x2800));
         },
         "",
         {},
         0,
         "The export directory lies outside the data of its section"},
        {"module name before the section", [](MadePe& pe) { pe.at32(pe.rva(12), 0x20); }, "", names,
         3, "The exported module name lies outside the data of its section"},
        {"name table for 2^32 - 1 names",
         [](MadePe& pe) { pe.at32(pe.rva(24), 0xFFFFFFFF); },
         "made.dll",
         {},
         0xFFFFFFFF,
         "The export name table lies outside the data of its section"},
        {"name table running past the end of the section",
         [](MadePe& pe) { pe.at32(pe.rva(32), pe.rva(0x2000 - 8)); },
         "made.dll",
         {},
         3,
         "The export name table lies outside the data of its section"},
        {"names before, after and at the very end of the section, unterminated",
         [](MadePe& pe) {
             pe.at32(pe.rva(0x200), 0x10);
             pe.at32(pe.rva(0x204), pe.rva(0x2000) + 100);
             // The five letters fill the section to its last byte. Without room for a terminator
             // the name does not count as lying inside, so it is skipped like the other two, and
             // one message sums up the three.
             pe.text(pe.rva(0x2000 - 5), "gamma", /*terminated=*/false);
             pe.at32(pe.rva(0x208), pe.rva(0x2000 - 5));
         },
         "made.dll",
         {},
         3,
         "Skipped 3 export names lying outside the data of their section"},
    };
    for (const bool pe32Plus : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (pe32Plus ? " PE32+" : " PE32"));
            MadePe pe = madeExports(pe32Plus, "made.dll", names);
            row.change(pe);
            LogCapture log;
            const WindowsHeaderInfo info = pe.read();
            ASSERT_TRUE(info.isValid());
            EXPECT_EQ(row.exported, narrow_ascii(*info.exportFunctions()));
            EXPECT_EQ(std::wstring(row.dll, row.dll + std::strlen(row.dll)), info.dllExportName());
            EXPECT_EQ(row.numNames, info.exportNumNames());
            if (*row.warning != '\0') {
                EXPECT_EQ(1u, log.count(row.warning));
            }
            // Stamped once the directory itself was read.
            const bool directoryRead = row.numNames != 0;
            EXPECT_EQ(directoryRead ? "1979-09-05T22:51:36Z" : "", info.exportTimestamp());
        }
    }
}

// Damage is kept to the module it is in: the walk goes on with the next descriptor, so MessageBoxA
// of the third module still turns up. The second module never shows in a list, having only
// ordinals.
TEST(WindowsHeaderInfo, ImportEntriesOutsideTheirSectionAreSkipped) {
    const char* const boundary =
        "Unexpected entry past boundary. Skipping any import names for "
        "this entry";
    // The row with a lookup table at 0x44 leaves FirstThunk pointing at a whole copy of the table.
    // The expected list shows that the reader does not turn to it.
    const struct {
        const char* name;
        std::function<void(MadePe&, std::uint32_t entrySize)> change;
        Names imported;
        const char* warning;
    } rows[] = {
        {"module name after the section",
         [](MadePe& pe, std::uint32_t) { pe.at32(pe.rva(12), pe.rva(0x2000) + 1); },
         {"MessageBoxA"},
         "An imported module name lies outside the data of its section"},
        {"empty module name",
         [](MadePe& pe, std::uint32_t) { pe.at32(pe.rva(12), pe.rva(0x1F00)); },
         {"MessageBoxA"},
         "Empty name?!"},
        {"hint/name entry before the section: the rest of that module goes",
         [](MadePe& pe, std::uint32_t) { pe.at32(pe.rva(0x200), 0x40); },
         {"MessageBoxA"},
         boundary},
        {"name not terminated in the section",
         [](MadePe& pe, std::uint32_t entrySize) {
             // The entry address is two bytes before the text, since the hint comes first: the
             // hint at 0x1FFE - 4 = 0x1FFA, the letters from 0x1FFC to the last byte.
             pe.text(pe.rva(0x2000 - 4), "Mess", /*terminated=*/false);
             pe.at32(pe.rva(0x200) + 7 * entrySize, pe.rva(0x2000 - 6));  // MessageBoxA
         },
         {"GetTickCount", "Sleep"},
         boundary},
        {"lookup table before the section",
         [](MadePe& pe, std::uint32_t) { pe.at32(pe.rva(0), 0x44); },
         {"MessageBoxA"},
         "An import lookup table lies outside the data of its section"},
        {"lookup table running off the end of the section",
         [](MadePe& pe, std::uint32_t entrySize) {
             // The third module gets a table of one entry that ends with the section, so no zero
             // entry closes it. The name read before the end is kept, which is why GetTickCount
             // appears twice: names are not made unique.
             const std::uint32_t last = pe.rva(0x2000) - entrySize;
             pe.at32(pe.rva(40), last);
             entrySize == 8 ? pe.at64(last, pe.rva(0x800)) : pe.at32(last, pe.rva(0x800));
         },
         {"GetTickCount", "Sleep", "GetTickCount"},
         "An import lookup table runs past the data of its section"},
        {"descriptors running off the end of the section",
         [](MadePe& pe, std::uint32_t) {
             // The whole descriptor is read and the cut one ends the walk. The names gathered up
             // to there are kept.
             const std::uint32_t last = pe.rva(0x2000 - 30);  // room for one and a half
             pe.importDirectory(last);
             pe.at32(last, pe.rva(0x200));
             pe.at32(last + 12, pe.rva(0x1C00));
             pe.at32(last + 16, pe.rva(0x200));
         },
         {"GetTickCount", "Sleep"},
         ""},
        {"a descriptor without a lookup table ends the walk",
         [](MadePe& pe, std::uint32_t) { pe.at32(pe.rva(20), 0); },
         {"GetTickCount", "Sleep"},
         ""},
    };
    for (const bool pe32Plus : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (pe32Plus ? " PE32+" : " PE32"));
            MadePe pe = madeImports(pe32Plus, kThreeModules);
            // Lookup entries differ in width, so a row that places one needs the size to find the
            // same entry in both formats.
            row.change(pe, pe32Plus ? 8 : 4);
            LogCapture log;
            const WindowsHeaderInfo info = pe.read();
            ASSERT_TRUE(info.isValid()) << pe_failure_of(log);
            EXPECT_EQ(row.imported, narrow_ascii(*info.importFunctions()));
            if (*row.warning != '\0') {
                EXPECT_EQ(1u, log.count(row.warning));
            }
        }
    }
}

TEST(WindowsHeaderInfo, DirectoriesAreFoundAnywhereInTheirSection) {
    // Far from the start of a large section.
    MadePe large(/*pe32Plus=*/true, 0x100000);
    // The directory is 0xF0000 bytes into a section of 1 MiB, so a reader that took just a first
    // part of the section would miss it.
    const std::uint32_t directory = large.rva(0xF0000);
    large.exportDirectory(directory);
    large.at32(directory + 12, large.rva(0xF0100));
    large.text(large.rva(0xF0100), "far.dll");
    EXPECT_EQ(L"far.dll", large.read().dllExportName());

    // In a section near the top of the address space, whose end lies past
    // 2^32: its bounds are reckoned in 64 bits.
    MadePe high(/*pe32Plus=*/false, 0x2000, 0xFFFFF000);
    // The section starts at 0xFFFFF000, so with 0x3000 bytes it ends at 0x100002000. In 32 bits
    // that end would be 0x2000, below the start, and the directory at 0xFFFFF800 would seem to lie
    // outside.
    put32(high.bytes(), high.sectionHeader() + 8, 0x3000);  // VirtualSize
    high.exportDirectory(high.rva(0x800));
    high.at32(high.rva(0x800 + 12), high.rva(0x900));
    high.text(high.rva(0x900), "high.dll");
    EXPECT_EQ(L"high.dll", high.read().dllExportName());
}

namespace {

// Remembers the largest read asked of the file.
class ReadRecorder : public PeBytes {
public:
    using PeBytes::PeBytes;
    bool read(void* buffer, std::size_t size, std::size_t& got) override {
        largest = std::max(largest, size);
        return PeBytes::read(buffer, size, got);
    }
    std::size_t largest = 0;
};

}  // namespace

TEST(WindowsHeaderInfo, SectionsLargerThanTheFileAreNeverRead) {
    const struct {
        bool exports;
        const char* failure;
    } rows[] = {{true, "Failed to read export section"}, {false, "Failed to read import section"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failure);
        MadePe pe = row.exports ? madeExports(true, "made.dll", {"a"}) : madeImports(true, {});
        // The claimed size is close to 4 GiB. The reader must compare it with the size of the file
        // before asking for the bytes, as the recorder would otherwise show a request that large.
        put32(pe.bytes(), pe.sectionHeader() + 16, 0xFFFFFE00);  // SizeOfRawData
        ReadRecorder file(pe.bytes());
        LogCapture log;
        const WindowsHeaderInfo info(file);
        EXPECT_FALSE(info.isValid());
        EXPECT_EQ(row.failure, pe_failure_of(log));
        EXPECT_LT(file.largest, pe.bytes().size());
    }
    // Raw data that begins past the end of the file.
    MadePe pe = madeImports(false, kThreeModules);
    // Here the size is believable and the start is not: 0x10000 is beyond the end of a file
    // holding one section of 0x2000 bytes.
    put32(pe.bytes(), pe.sectionHeader() + 20, 0x10000);  // PointerToRawData
    LogCapture log;
    EXPECT_FALSE(pe.read().isValid());
    EXPECT_EQ("Failed to read import section", pe_failure_of(log));
}

TEST(WindowsHeaderInfo, TablesPointingIntoEachOtherCannotMultiplyTheWork) {
    // Every name of every table is one long name, and every module shares
    // one lookup table: read as they say, a file of 64 KiB would give over
    // a million names of 3,000 characters.
    const std::uint32_t size = 0x10000;
    const std::string longName(3000, 'n');
    MadePe imports(/*pe32Plus=*/false, size);
    imports.importDirectory(imports.rva(0));
    imports.text(imports.rva(0x9000), "KERNEL32.dll");
    imports.text(imports.rva(0xA000 + 2), longName);
    // 4096 / 20 gives 204 descriptors. Each points at the same 8192 lookup entries, which would
    // make 1,671,168 names.
    for (std::uint32_t d = 0; d < 0x1000 / 20; ++d) {
        imports.at32(imports.rva(20 * d), imports.rva(0x1000));
        imports.at32(imports.rva(20 * d + 12), imports.rva(0x9000));
        imports.at32(imports.rva(20 * d + 16), imports.rva(0x1000));
    }
    for (std::uint32_t e = 0; e < 0x2000; ++e) {
        imports.at32(imports.rva(0x1000 + 4 * e), imports.rva(0xA000));
    }
    LogCapture log;
    const WindowsHeaderInfo importing = imports.read();
    EXPECT_TRUE(importing.isValid());
    // The work is bounded by the bytes used, not by the number of entries: 262,144 bytes hold
    // about 87 names of 3,000 characters. Names found before the limit are kept and the file stays
    // valid.
    EXPECT_GE(importing.importFunctions()->size(), 80u);  // 4 x 64 KiB of names
    EXPECT_LE(importing.importFunctions()->size(), 90u);
    EXPECT_EQ(1u, log.count("Import tables use the bytes of their section more than once"));

    MadePe exports(/*pe32Plus=*/true, size);
    exports.exportDirectory(exports.rva(0));
    // 0x3000 entries of 4 bytes fill 0x100 to 0xC100, short of the text at 0xD000. The count is
    // still reported in full below, although few of the names are read.
    exports.at32(exports.rva(24), 0x3000);
    exports.at32(exports.rva(32), exports.rva(0x100));
    exports.text(exports.rva(0xD000), longName);
    for (std::uint32_t e = 0; e < 0x3000; ++e) {
        exports.at32(exports.rva(0x100 + 4 * e), exports.rva(0xD000));
    }
    const WindowsHeaderInfo exporting = exports.read();
    EXPECT_TRUE(exporting.isValid());
    EXPECT_LE(exporting.exportFunctions()->size(), 90u);
    EXPECT_EQ(0x3000u, exporting.exportNumNames());
    // The same capture serves both images; the two messages differ, so each can be counted once.
    EXPECT_EQ(1u, log.count("Export names use the bytes of their section more than once"));
}

TEST(WindowsHeaderInfo, NamesTheLocaleCannotConvertFailTheFile) {
    // 4095 characters are the longest name that converts. Unlike an entry outside its section, a
    // name that cannot be converted is not skipped but makes the whole file invalid, whether it is
    // imported or exported.
    const struct {
        std::string name;
        bool valid;
    } rows[] = {
        {std::string(4095, 'a'), true},
        {std::string(4096, 'a'), false},
        {"caf\xe9", false},  // not a character in the C locale
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.size());
        for (const bool asImport : {false, true}) {
            MadePe pe = asImport ? madeImports(false, {{"KERNEL32.dll", {row.name}}})
                                 : madeExports(false, "made.dll", {row.name});
            LogCapture log;
            const WindowsHeaderInfo info = pe.read();
            EXPECT_EQ(row.valid, info.isValid());
            EXPECT_EQ(row.valid ? "" : "Unexpcted falure converting multi-byte string",
                      pe_failure_of(log));
        }
    }
}

TEST(WindowsHeaderInfo, FilesThatCannotBeReadAreNotValid) {
    TempDir dir;
    // 2 is ENOENT and 21 is EISDIR. A directory can be opened for reading on Linux and fails at
    // the first read, so the second row reaches the step after the open.
    const struct {
        std::string path;
        const char* failure;
    } rows[] = {
        {(dir / "missing.dll").string(), "Failed to open file. Last Error: 2"},
        {dir.str(), "Failed to read header. Last Error: 21"},
    };
    for (const auto& row : rows) {
        LogCapture log;
        EXPECT_FALSE(WindowsHeaderInfo(row.path).isValid());
        EXPECT_EQ(row.failure, pe_failure_of(log));
    }
}
