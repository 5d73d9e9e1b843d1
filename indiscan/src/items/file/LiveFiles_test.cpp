// The live files: the tool-output parsers over captured output, the JSON form
// of a file item, and the stored set with its reuse and expiry.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Exception.hpp"
#include "FileHasher.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "Pellrin.hpp"
#include "PellrinJobResult.hpp"
#include "PosixFileDescriptor.hpp"
#include "ProgramRunner.hpp"
#include "TempDir.hpp"
#include "items/file/FileItemHandler.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::pln::Pellrin;
using zelvor::pln::PellrinJobResult;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;

namespace {

// The build must define this macro as the directory that holds the captured listings.
const std::string kFixtures = LIVE_FILES_TESTDATA;

// Reads the bytes unchanged. A file that does not open gives an empty string, which shows up as a
// failed expectation in the test that uses it.
std::string fixture(const std::string& name) {
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Path to the size the parser gave it ("" when it left the size unset).
std::map<std::string, std::string> sizesOf(const FileItem::Dictionary& files) {
    std::map<std::string, std::string> sizes;
    for (const auto& entry : files) {
        // Checked for every entry on the way: an item must sit under its own path, since the
        // handler's users look items up by key.
        EXPECT_EQ(entry.first, entry.second->FullPath->value());
        const auto& size = *entry.second->FileSize;
        // Tells a size of 0, which is a real answer for an empty file, from one that was never
        // set.
        sizes[entry.first] = size.isSet() ? std::to_string(size.value()) : "";
    }
    return sizes;
}

// A test may hand in a dictionary that already has entries; a null pointer stands for a new one.
FileItem::Dictionary::Ptr parseLsof(const std::string& output,
                                    FileItem::Dictionary::Ptr files = FileItem::Dictionary::Ptr()) {
    if (!files) {
        files = boost::make_shared<FileItem::Dictionary>();
    }
    std::istringstream in(output);
    // This overload looks under the real /proc of the machine that runs the test, not that of the
    // machine the listing came from.
    FileItemHandler::parseLSOF(in, files, true);
    return files;
}

}  // namespace

// Captured from lsof 4.95 ("-b -w -K i") over two processes: one holds a file
// with blanks in its name, a deleted file, a FIFO, a directory, /dev/null, a
// unix and an IPv4 socket; both hold shared.txt.
TEST(ParseLsof, RegularFilesOfRealOutput) {
    LogCapture log;
    const FileItem::Dictionary::Ptr files = parseLsof(fixture("lsof-4.95.txt"));
    // shared.txt is held twice but listed once. The deleted file keeps its mark: no descriptor
    // here has its pid, number and inode together, so its name is only unescaped. The directory,
    // the FIFO, the device and the sockets are not of type REG and do not appear.
    const std::map<std::string, std::string> expected = {
        {"/usr/bin/python3.11", "6831736"},
        {"/usr/lib/locale/C.utf8/LC_CTYPE", "353616"},
        {"/usr/lib/x86_64-linux-gnu/gconv/gconv-modules.cache", "27028"},
        {"/tmp/bash_jobs.0/6c68ea919583/stdout", "0"},
        {"/tmp/bash_jobs.0/6c68ea919583/stderr", "0"},
        {"/tmp/lfcap/with blanks.txt", "3"},
        {"/tmp/lfcap/shared.txt", "5"},
        {"/tmp/lfcap/deleted.txt (deleted)", "4"},
    };
    EXPECT_EQ(expected, sizesOf(*files));
    for (const auto& entry : *files) {
        EXPECT_EQ("[live] FileItem: " + entry.first, entry.second->toStr());
    }
    // Every size column of this listing is a plain number, so none may fall back to being read
    // from the file.
    EXPECT_FALSE(log.contains("Failed to parse size"));
}

// "-o" output of the same files: offsets ("0t0") and, for mapped files, an
// empty column. Neither is a size.
TEST(ParseLsof, OffsetsAndEmptySizeColumnsLeaveTheSizeUnset) {
    LogCapture log;
    const FileItem::Dictionary::Ptr files = parseLsof(fixture("lsof-4.95-offsets.txt"));
    // The first three are mapped files with an empty column, the last three open files with an
    // offset. Both kinds keep their item; just the size is left for a later fetch.
    const std::map<std::string, std::string> expected = {
        {"/usr/bin/python3.11", ""},
        {"/usr/lib/locale/C.utf8/LC_CTYPE", ""},
        {"/usr/lib/x86_64-linux-gnu/gconv/gconv-modules.cache", ""},
        {"/tmp/bash_jobs.0/6c68ea919583/stdout", ""},
        {"/tmp/bash_jobs.0/6c68ea919583/stderr", ""},
        {"/tmp/lfcap/shared.txt", ""},
    };
    EXPECT_EQ(expected, sizesOf(*files));
    // Only the offsets warn; an empty column is no size text at all.
    EXPECT_EQ(3u, log.count("Failed to parse size '0t0' for file "));
    EXPECT_TRUE(log.contains("Failed to parse size '0t0' for file /tmp/lfcap/shared.txt"));
    EXPECT_FALSE(log.contains("Failed to parse size ''"));
}

TEST(ParseLsof, LinesAndTheFirstLineForAPath) {
    const std::string header = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";
    // Each case is a whole output, because the first line is dropped. That is why a well-formed
    // data line in its place yields nothing. The last case shows that a size too large for 64 bits
    // costs the size, not the item.
    const struct {
        const char* name;
        std::string output;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"header alone", header, {}},
        {"empty output", "", {}},
        {"first line is never read", "a 1 root 3r REG 254,0 7 9 /first\n", {}},
        {"first of two lines wins",
         header + "a 1 root 3r REG 254,0 7 9 /f\nb 2 root 4r REG 254,0 8 9 /f\n",
         {{"/f", "7"}}},
        {"trailing blanks are the name's",
         header + "a 1 root 3r REG 254,0 7 9 /f  \n",
         {{"/f  ", "7"}}},
        {"malformed and short lines", header + "garbage\n\na 1 root 3r REG\n", {}},
        {"pid must be a number", header + "a x root 3r REG 254,0 7 9 /f\n", {}},
        {"LINK and BLK yield nothing",
         header + "a 1 root 3r LINK 254,0 7 9 /l\na 1 root 3r BLK 8,0 0t0 9 /dev/sda\n",
         {}},
        {"size past 64 bits",
         header + "a 1 root 3r REG 254,0 99999999999999999999 9 /f\n",
         {{"/f", ""}}},
    };
    for (const auto& c : cases) {
        // The case's name goes with a failure, as the loop would otherwise not tell which output
        // was being read.
        EXPECT_EQ(c.expected, sizesOf(*parseLsof(c.output))) << c.name;
    }
}

// The line reader reads exactly what this expression does, which it
// replaced: every line of the fixtures and odd ones besides.
TEST(ParseLsof, LinesAreReadAsTheLineExpressionReadsThem) {
    // Groups: 1 the pid, 2 the type, 3 the optional size, 4 the name. The size may be absent, but
    // the blanks on both sides of it may not, which is the reader's rule of two blanks after the
    // device.
    const boost::regex expression(
        "^\\s*\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+\\s+(REG|DIR|LINK|FIFO|CHR|BLK|PIPE|PMEM|unix)\\s+\\S+"
        "\\s+(\\S+)?\\s+\\d+\\s+(.*)");
    // Many of these differ by one blank. "254,0  9 /f" is an empty size and node 9, while "254,0 9
    // /f" matches nothing; "254,0  7 x9 /f" has node 7 and the name "x9 /f". The line with a zero
    // byte gives its length, 35, since the literal would otherwise end at that byte.
    std::vector<std::string> lines = {
        "a 1 root 3r REG 254,0 7 9 /f",
        "  a 1 root 3r REG 254,0 7 9 /f  ",
        "a 1 root 3r REG 254,0  9 /f",
        "a 1 root 3r REG 254,0 9 /f",
        "a 1 root 3r REG 254,0   9   /with  blanks ",
        "a 1 root 3r REG 254,0 7 9 ",
        "a 1 root 3r REG 254,0 7 9",
        "a 1 root 3r REG 254,0 7 x9 /f",
        "a 1 root 3r REG 254,0  7 x9 /f",
        "a 1 root 3r REG 254,0  77 1 2 3",
        "a 1 root 3r REG 254,0 0t0 12 /dev/null",
        "a\t1\troot\t3r\tREG\t254,0\t7\t9\t/f\r",
        "a 1 root 3r REGX 254,0 7 9 /f",
        "a 1 root 3r unix 0x00 0t0 1234 /run/s type=STREAM",
        "a 1x root 3r REG 254,0 7 9 /f",
        "a 1 root 3r REG",
        "a 1 root 3r REG ",
        "a 1 root 3r REG 254,0",
        "a 1 root 3r REG 254,0 ",
        "a 1 root 3r REG 254,0  ",
        "a 1 root 3r REG 254,0   9 ",
        "",
        "   ",
        "x",
        std::string("a 1 root 3r REG 254,0 7 9 /nul\0byte", 35),
        "a 1 root 3r IPv4 123 0t0 TCP *:22 (LISTEN)",
    };
    for (const char* name : {"lsof-4.95.txt", "lsof-4.95-offsets.txt"}) {
        std::istringstream in(fixture(name));
        // The title line is taken along as well; here it is one more line that both must refuse.
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    // The lines written out above are fewer than this, so the test cannot pass on them alone when
    // the fixtures do not open.
    ASSERT_GT(lines.size(), 40u);
    for (const std::string& line : lines) {
        boost::smatch match;
        const bool expected = boost::regex_match(line, match, expression);
        // New for each line, so a value left from the line before cannot pass for one that was
        // read.
        LsofLine fields;
        // Stops at the first disagreement: the comparisons below mean something only when both
        // accept the line.
        ASSERT_EQ(expected, readLsofLine(line, fields)) << line;
        if (expected) {
            EXPECT_EQ(match[2].str(), fields.type) << line;
            // An optional group that took no part also has an empty text, so it is the flag that
            // proves the size column was empty.
            EXPECT_EQ(match[3].matched, fields.hasSize) << line;
            EXPECT_EQ(match[3].str(), fields.size) << line;
            EXPECT_EQ(match[4].str(), fields.name) << line;
        }
    }
}

// lsof prints names fit for a terminal (escapes, " (deleted)"). Files this
// process holds open under such names, listed by the real lsof: each
// becomes the path that reaches it; a deleted one, and one with a line feed
// (no line-based list can carry it), its descriptor. Each item hashes the
// file's own content.
TEST(ParseLsof, EscapedNamesAreReadBackAsTheFilesPaths) {
    // The odd names live here and the copies elsewhere, so what the copies are called has no
    // influence on the listing.
    TempDir dir;
    TempDir copies;  // the same contents under plain names
    // One trap in each: a control character, a byte that is not UTF-8, a trailing blank, a literal
    // "\x41" that must not become "A", and a literal "^A" beside a real control byte. "gone" is
    // deleted while it is open.
    const std::vector<std::string> names = {"line\nfeed", "tab\tname",   "bad\xffname",
                                            "trail ",     "back\\x41",   "caret^A",
                                            "ctl\x01x",   "caf\xc3\xa9", "gone"};
    // The descriptors stay open to the end of the test. Both the parser and the hashing reach the
    // files through them, by way of /proc.
    std::vector<zelvor::common::PosixFileDescriptor> held;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = (dir / names[i]).string();
        // Every file has its own content, so an equal hash proves that the path leads to this file
        // and not to another of the set.
        zelvor::testing::writeFile(path, "content " + std::to_string(i));
        zelvor::testing::writeFile(copies / std::to_string(i), "content " + std::to_string(i));
        // O_CLOEXEC keeps the descriptors out of the lsof process started below, leaving this
        // process as their holder.
        held.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_LE(0, static_cast<int>(held.back())) << path;
    }
    // Removed only after it was opened: its link count is then 0 while the descriptor still
    // reaches the content.
    boost::filesystem::remove(dir / "gone");
    const std::string pid = std::to_string(::getpid());
    // -p limits the listing to this process, whose pid is also needed to build the expected
    // descriptor paths.
    const zelvor::testing::ProgramResult lsof =
        zelvor::testing::runProgram({"/usr/bin/lsof", "-b", "-w", "-K", "i", "-p", pid});
    ASSERT_EQ(0, lsof.exitStatus) << lsof.err;
    const FileItem::Dictionary::Ptr files = parseLsof(lsof.out);
    for (size_t i = 0; i < names.size(); ++i) {
        const bool byDescriptor = names[i] == "gone" || names[i] == "line\nfeed";
        // A path by descriptor carries the number this run was given, so it has to be put together
        // here and cannot be a constant.
        const std::string path =
            byDescriptor ? "/proc/" + pid + "/fd/" + std::to_string(static_cast<int>(held[i]))
                         : (dir / names[i]).string();
        const auto found = files->find(path);
        // The whole listing is printed on a failure, since what lsof made of the name cannot be
        // seen from the path alone.
        ASSERT_NE(files->end(), found) << path << "\n" << lsof.out;
        // Reads the file through the path that was found. A path that is merely spelled right but
        // does not open would not give the expected hash.
        found->second->MD5->maybeFetch();
        EXPECT_EQ(zelvor::common::FileHasher::MD5(copies / std::to_string(i)),
                  found->second->MD5->value())
            << path;
    }
}

TEST(ParseLsof, BackslashEscapesAreUndone) {
    // Left is what lsof prints, right the name meant. Incomplete or unknown escapes ("\x4",
    // "\xzz", a lone last backslash, "\q") and the caret form stay as they are. The third result
    // is split into two literals because "\xffb" would be read as one hexadecimal escape.
    const std::pair<std::string, std::string> cases[] = {
        {"/a\\\\b", "/a\\b"},
        {"/a\\nb\\tc", "/a\nb\tc"},
        {"/a\\xffb",
         "/a\xff"
         "b"},
        {"/a\\x4", "/a\\x4"},
        {"/a\\xzz", "/a\\xzz"},
        {"/a\\", "/a\\"},
        {"/a\\qb", "/a\\qb"},
        {"/a^Ab", "/a^Ab"},
        {"/a\\r\\b\\f", "/a\r\b\f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, unescapeLsofName(c.first)) << c.first;
    }
}

TEST(ParseLsof, FilesAlreadyThereStay) {
    const FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
    // The same path as a line of the fixture, but from another source and with no size set.
    const FileItem::Ptr mine = FileItem::make("/tmp/lfcap/shared.txt", "atrest", true);
    (*files)[mine->FullPath->value()] = mine;
    parseLsof(fixture("lsof-4.95.txt"), files);
    // Compares the pointers: the very same object must still be there, not an equal one in its
    // place.
    EXPECT_EQ(mine, (*files)["/tmp/lfcap/shared.txt"]);
    // The listing gives 5 bytes for this path; a line that loses to an existing entry must not
    // write into that entry either.
    EXPECT_FALSE(mine->FileSize->isSet());
    // Seven new items and the one that was there.
    EXPECT_EQ(8u, files->size());
}

TEST(ParseModuleListers, Tables) {
    // Both parsers have this signature, so one table can hold cases for either.
    typedef void (*Parser)(std::istream&, const FileItem::Dictionary::Ptr&, bool, bool);
    // In the first case the process line has no leading blank and is skipped. In the second, the
    // first line counts, unlike with lsof, and the two spellings fall together in lower case. The
    // filtered cases name files that do not exist, so their size is null.
    const struct {
        const char* name;
        Parser parse;
        bool filterPe;
        std::string output;
        std::vector<std::string> expected;
    } cases[] = {
        {"module line only",
         &FileItemHandler::parseKimbrelOutput,
         false,
         "1234: C:\\Program Files\\App\\app.exe\n\tC:\\Windows\\System32\\KERNEL32.DLL\r\n",
         {"c:\\windows\\system32\\kernel32.dll"}},
        {"first line is read too",
         &FileItemHandler::parseKimbrelOutput,
         false,
         " /Lib/A.so\n /lib/a.so\n",
         {"/lib/a.so"}},
        {"missing module filtered",
         &FileItemHandler::parseKimbrelOutput,
         true,
         "\t/no/such/Module.dll\n",
         {}},
        {"dll lines",
         &FileItemHandler::parseListDllOutput,
         false,
         "ListDLLs header\n0x00007ff8a0000000  0x1f0000  C:\\Windows\\SYSTEM32\\ntdll.dll\r\n"
         "Base Size Path\n0xZZ 0x1 c:\\bad.dll\n",
         {"c:\\windows\\system32\\ntdll.dll"}},
        {"missing dll filtered",
         &FileItemHandler::parseListDllOutput,
         true,
         "0x10000000 0x1000 /no/such/lib.dll\n",
         {}},
    };
    for (const auto& c : cases) {
        const FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
        std::istringstream in(c.output);
        c.parse(in, files, c.filterPe, true);
        std::vector<std::string> paths;
        for (const auto& entry : *files) {
            paths.push_back(entry.first);
            // The items carry the same source tag as those from lsof.
            EXPECT_EQ("live", entry.second->source) << c.name;
        }
        EXPECT_EQ(c.expected, paths) << c.name;
    }
}

TEST(ParseOtool, Table) {
    // The three lines before the values: file name, title and column names. A case that adds
    // nothing to them tests an output cut off just before the values.
    const std::string header =
        "/bin/ls:\nMach header\n      magic cputype cpusubtype  caps    filetype ncmds "
        "sizeofcmds      flags\n";
    const struct {
        const char* name;
        std::string output;
        const char* peType;  // nullptr: null
        // Null where the case expects no particular message.
        const char* logged;
    } cases[] = {
        {"executable",
         header + " 0xfeedfacf 16777223          3  0x80           2    19       1816 0x00200085\n",
         "executable", nullptr},
        {"dylib",
         header + " 0xfeedfacf 16777223          3  0x00           6    14       1184 0x00100085\n",
         "dll", nullptr},
        {"bundle",
         header + " 0xfeedfacf 16777223          3  0x00           8    14       1184 0x00000085\n",
         nullptr, "Object filetype not executable or dll so skipping"},
        {"not an object", "/etc/hosts: is not an object file\n", nullptr,
         "File is not an object file"},
        {"no mach header", "/x:\nsomething else\n", nullptr, "Did not find expected Mach header"},
        {"no column titles", "/x:\nMach header\n", nullptr, "No mach header header?"},
        {"no header line", header, nullptr, nullptr},
        {"empty", "", nullptr, "Did not find expected Mach header"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // The path plays no part in the result; type and messages come from the text handed to the
        // parser.
        const FileItem::Ptr item = FileItem::make("/bin/ls", "", true);
        std::istringstream in(c.output);
        item->parse_OSX_otool(in);
        // Null counts as set. Each outcome, even that of an empty output, must settle the
        // property, so that it is not determined again.
        ASSERT_TRUE(item->PeType->isSet()) << c.name;
        if (c.peType) {
            ASSERT_FALSE(item->PeType->isNull()) << c.name;
            EXPECT_EQ(c.peType, item->PeType->value()) << c.name;
        } else {
            EXPECT_TRUE(item->PeType->isNull()) << c.name;
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        }
    }
}

namespace {

// The JSON form, which the direct writer must give byte for byte as the
// JSON library writes the object.
std::string jsonOf(const FileItem::Ptr& item) {
    // Every test that calls this also compares the two ways of writing, whatever else it is about.
    // The text of the JSON library is the one returned.
    std::ostringstream out;
    item->serialize()->stringify(out);
    std::ostringstream direct;
    item->writeJson(direct);
    EXPECT_EQ(out.str(), direct.str());
    return out.str();
}

FileItem::Ptr fromJson(const std::string& text) {
    // The text must be a single JSON object; the extraction throws for an array.
    Poco::JSON::Object::Ptr object =
        Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
    return FileItem::deserialize(object);
}

// One key: how to give the property a value, and that value as JSON.
struct KeyCase {
    // Hides the property's type behind functions, so that booleans, numbers and strings can stand
    // in one list and go through the same tests.
    const char* key;
    std::function<void(FileItem&)> assign;
    std::function<void(FileItem&)> setNull;
    // Set, and null.
    std::function<std::pair<bool, bool>(FileItem&)> state;
    std::string json;
    std::function<std::string(FileItem&)> valueText;
};

template <class Member, class Value>
KeyCase keyCase(const char* key, Member member, Value value, std::string json) {
    // The values follow the order in which KeyCase declares its members. Each function keeps a
    // pointer to member and not an item, so the same case can be used on an item and on the one
    // read back from it.
    return KeyCase{key,
                   [member, value](FileItem& item) { *(item.*member) = value; },
                   [member](FileItem& item) { (item.*member)->setNull(); },
                   [member](FileItem& item) {
                       // Unset has false as its first value; null gives true and true, a value
                       // true and false.
                       return std::make_pair((item.*member)->isSet(), (item.*member)->isNull());
                   },
                   json,
                   [member](FileItem& item) {
                       std::ostringstream text;
                       // Makes a boolean come out as "true" or "false"; it has no effect on the
                       // numbers and strings.
                       text << std::boolalpha << (item.*member)->value();
                       return text.str();
                   }};
}

std::vector<KeyCase> keyCases() {
    // The largest 64-bit and 32-bit numbers would show a writer or reader that goes through a
    // signed or a floating-point type. The name with a quotation mark needs an escape in the JSON
    // text.
    return {
        keyCase("IsSigned", &FileItem::IsSigned, true, "true"),
        keyCase("IsTrusted", &FileItem::IsTrusted, false, "false"),
        keyCase("FileSize", &FileItem::FileSize, 18446744073709551615ull, "18446744073709551615"),
        keyCase("MD5", &FileItem::MD5, std::string("900150983cd24fb0d6963f7d28e17f72"),
                "\"900150983cd24fb0d6963f7d28e17f72\""),
        keyCase("SHA1", &FileItem::SHA1, std::string("a9993e"), "\"a9993e\""),
        keyCase("SHA256", &FileItem::SHA256, std::string("ba7816"), "\"ba7816\""),
        keyCase("DllExportName", &FileItem::DllExportName, std::string("k\"32"), "\"k\\\"32\""),
        keyCase("ExportNumNames", &FileItem::ExportNumNames, 4294967295u, "4294967295"),
        keyCase("ExportTimestamp", &FileItem::ExportTimestamp, std::string("2020"), "\"2020\""),
        keyCase("CompileTime", &FileItem::CompileTime, std::string("2019"), "\"2019\""),
        keyCase("PeType", &FileItem::PeType, std::string("dll"), "\"dll\""),
        keyCase("ExportCount", &FileItem::ExportCount, 7u, "7"),
    };
}

}  // namespace

TEST(FileItemJson, OnlyTheFullPathOfAnItemNeverExamined) {
    const FileItem::Ptr item = FileItem::make("/no/such/file", "live", false);
    // A property that was never fetched leaves no key at all, and writing the item must not start
    // a fetch.
    EXPECT_EQ("{\"FullPath\":\"/no/such/file\"}", jsonOf(item));
    const FileItem::Ptr back = fromJson(jsonOf(item));
    EXPECT_EQ("FileItem: /no/such/file", back->toStr());  // no source tag
    // The item was made with these operations off. The setting is not part of the JSON form, and
    // an item that is read back has them on.
    EXPECT_TRUE(back->expensiveOperationsEnabled());
    // Not in the text either: it is worked out from the path.
    EXPECT_EQ("file", back->FileName->value());
    EXPECT_FALSE(back->FileSize->isSet());
    EXPECT_FALSE(back->MD5->isSet());
}

TEST(FileItemJson, EveryKeyUnsetNullAndValue) {
    for (const KeyCase& c : keyCases()) {
        // Keys come out in the JSON library's (sorted) order.
        const std::string path = "\"FullPath\":\"/x\"";
        // Puts the key on the side of FullPath where sorting places it: "FileSize" comes before,
        // as "i" sorts before "u", and "MD5" after.
        const auto expectedJson = [&](const std::string& value) {
            const std::string key = "\"" + std::string(c.key) + "\":" + value;
            return std::string(c.key) < "FullPath" ? "{" + key + "," + path + "}"
                                                   : "{" + path + "," + key + "}";
        };
        {
            const FileItem::Ptr item = FileItem::make("/x", "", true);
            // Null is a finding, such as a file that has no such property, and must survive as
            // one; dropping the key would turn it back into unset.
            c.setNull(*item);
            EXPECT_EQ(expectedJson("null"), jsonOf(item)) << c.key;
            const FileItem::Ptr back = fromJson(jsonOf(item));
            EXPECT_EQ(std::make_pair(true, true), c.state(*back)) << c.key;
        }
        {
            const FileItem::Ptr item = FileItem::make("/x", "", true);
            c.assign(*item);
            EXPECT_EQ(expectedJson(c.json), jsonOf(item)) << c.key;
            const FileItem::Ptr back = fromJson(jsonOf(item));
            // Stops here on a failure, because the next line reads the value and needs one to be
            // there.
            ASSERT_EQ(std::make_pair(true, false), c.state(*back)) << c.key;
            EXPECT_EQ(c.valueText(*item), c.valueText(*back)) << c.key;
        }
        {
            // No key in the text: the property stays unset and can still be fetched later.
            const FileItem::Ptr back = fromJson("{\"FullPath\":\"/x\"}");
            EXPECT_FALSE(c.state(*back).first) << c.key;
        }
    }
}

TEST(FileItemJson, EveryKeyAtOnceAndPathsThatNeedEscapes) {
    std::string printable = "/";  // written without the escaper
    // Covers every printable ASCII character. The quotation mark and the backslash are replaced,
    // as one of them would send the whole path through the escaper.
    for (char c = 0x20; c <= 0x7e; ++c) {
        printable += c == '"' || c == '\\' ? 'x' : c;
    }
    // After the plain path come one with quotation marks and a backslash, one with control
    // characters and 0x7f, and one of two- and three-byte UTF-8 characters.
    for (const std::string& path :
         {printable, std::string("/a \"quoted\" \\ back/slash"),
          std::string("/tab\there\nnew\x01line\x7f"), std::string("/caf\xc3\xa9/\xe2\x82\xac")}) {
        const FileItem::Ptr item = FileItem::make(path, "", true);
        for (const KeyCase& c : keyCases()) {
            c.assign(*item);
        }
        // jsonOf() compares the two writers here with all keys present, which the tests with one
        // key at a time cannot do.
        const FileItem::Ptr back = fromJson(jsonOf(item));
        EXPECT_EQ(path, back->FullPath->value());
        for (const KeyCase& c : keyCases()) {
            EXPECT_EQ(c.valueText(*item), c.valueText(*back)) << c.key;
        }
    }
}

// A path that is not UTF-8 is no JSON text: it goes as readable text with
// its bytes beside it, so the strict reader takes the set and the path comes
// back whole. The readable text alone (a set without the bytes) reads as it
// stands; bytes that do not decode leave the readable text.
TEST(FileItemJson, PathsThatAreNotUtf8ComeBackWhole) {
    // In the readable form each byte that is not part of valid UTF-8 is taken as the code point of
    // the same number: 0xff becomes U+00FF, written c3 bf. Valid characters stay, as the last case
    // shows with a good "é" before a bad byte. Overlong forms and surrogates count as invalid,
    // byte by byte.
    const struct {
        std::string path;
        std::string readable;
    } cases[] = {
        {"/bad\xffname", "/bad\xc3\xbfname"},
        {"/cut\xc3", "/cut\xc3\x83"},
        {"/overlong\xc0\xaf", "/overlong\xc3\x80\xc2\xaf"},
        {"/surrogate\xed\xa0\x80", "/surrogate\xc3\xad\xc2\xa0\xc2\x80"},
        {"/caf\xc3\xa9 \xfe", "/caf\xc3\xa9 \xc3\xbe"},
    };
    for (const auto& c : cases) {
        const FileItem::Ptr item = FileItem::make(c.path, "live", true);
        *item->FileSize = 4;
        const std::string json = jsonOf(item);
        // The extra key must really be there; without it the path below could not come back whole.
        EXPECT_NE(std::string::npos, json.find("\"FullPathBytes\":")) << json;
        const FileItem::Ptr back = fromJson(json);
        EXPECT_EQ(c.path, back->FullPath->value());
        // A value beside the path shows that the extra key does not disturb the rest of the item.
        EXPECT_EQ(4u, back->FileSize->value());
        // Here the readable text is the only source, so it becomes the path, although it is not
        // the name the file has.
        EXPECT_EQ(c.readable, fromJson("{\"FullPath\":\"" + c.readable + "\"}")->FullPath->value());
        LogCapture log;
        // "*" does not decode. That costs a logged message and not the item, which falls back to
        // the readable text.
        EXPECT_EQ(c.readable,
                  fromJson("{\"FullPath\":\"" + c.readable + "\",\"FullPathBytes\":\"*\"}")
                      ->FullPath->value());
        EXPECT_TRUE(log.contains("Failed to deserialize: FullPathBytes. "));
    }
    // The same inside an array: an item with the extra key and one without it are read in one go
    // and keep their order.
    std::istringstream set("[" + jsonOf(FileItem::make("/a\xff", "", true)) + "," +
                           jsonOf(FileItem::make("/b", "", true)) + "]");
    const FileItem::List::Ptr items = deserializeObjects<FileItem>(&FileItem::deserialize, set);
    ASSERT_EQ(2u, items->size());
    EXPECT_EQ("/a\xff", (*items)[0]->FullPath->value());
    EXPECT_EQ("/b", (*items)[1]->FullPath->value());
}

TEST(FileItemJson, ValuesThatDoNotConvertStayUnfetched) {
    // A text that is no number, a negative number for an unsigned size, 4294967296, which is one
    // more than 32 bits hold, and an array where a number belongs.
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"FileSize", "\"abc\""},
        {"FileSize", "-1"},
        {"ExportCount", "4294967296"},
        {"ExportNumNames", "[1]"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // "Extra" is a key that no property has; it must be passed over without harm to the
        // others.
        const FileItem::Ptr back = fromJson("{\"FullPath\":\"/x\",\"Extra\":1,\"" +
                                            std::string(c.key) + "\":" + c.value + "}");
        EXPECT_TRUE(log.contains("Failed to deserialize: " + std::string(c.key) + ". "))
            << c.key << " " << c.value;
        // Looks at all keys, not just the bad one: that one stays unset, and its failure must not
        // set another.
        for (const KeyCase& k : keyCases()) {
            EXPECT_FALSE(k.state(*back).first) << c.key << " " << k.key;
        }
    }
}

// The estimate of the live set's size: the kernel's open files less its
// sockets, 0 where either count is missing or the sockets are the more.
TEST(LiveFilesEstimate, OpenFilesLessSockets) {
    // The two texts are the contents of /proc/sys/fs/file-nr, whose first number is the count of
    // allocated file handles, and of /proc/net/sockstat, whose "used" number is the sockets.
    struct Case {
        const char* fileNr;  // nullptr: no such file
        const char* sockstat;
        std::size_t expected;
    };
    // 40390 less 9 gives 40381. In the last case 12 less 40 would wrap round to a huge unsigned
    // number, so 0 is expected. Without the socket file the handle count stands alone.
    const Case cases[] = {
        {"40390\t0\t2465472\n", "sockets: used 9\nTCP: inuse 1 orphan 0 tw 6\n", 40381},
        {"895\t0\t2465472\n", nullptr, 895},
        {nullptr, "sockets: used 9\n", 0},
        {"12\t0\t100\n", "sockets: used 40\n", 0},
    };
    for (const Case& c : cases) {
        TempDir root;
        // A null text leaves the file out altogether, which is a different case from an empty one.
        if (c.fileNr) {
            boost::filesystem::create_directories(root / "proc/sys/fs");
            zelvor::testing::writeFile(root / "proc/sys/fs/file-nr", c.fileNr);
        }
        if (c.sockstat) {
            boost::filesystem::create_directories(root / "proc/net");
            zelvor::testing::writeFile(root / "proc/net/sockstat", c.sockstat);
        }
        // The root is an argument so that a directory made by the test can take the place of the
        // real /proc.
        EXPECT_EQ(c.expected, FileItemHandler::openFilesOfTheSystem(root.path()))
            << (c.fileNr ? c.fileNr : "-") << (c.sockstat ? c.sockstat : "-");
    }
}

TEST(FileItemJson, NoFullPathRejectsTheWholeArray) {
    // In both texts the first element is good and the second has no usable path, once by absence
    // and once by null. The error must reach the caller, with no shortened list in its place.
    for (const char* text : {"[{\"FullPath\":\"/a\"},{\"MD5\":\"x\"}]",
                             "[{\"FullPath\":\"/a\"},{\"FullPath\":null}]"}) {
        std::istringstream in(text);
        EXPECT_ANY_THROW(deserializeObjects<FileItem>(&FileItem::deserialize, in)) << text;
    }
}

TEST(FileItemJson, ANullSizeIsNotFetchedAgain) {
    TempDir dir;
    const std::string path = (dir / "a.txt").string();
    // The stream is a temporary that ends with this statement, so the three bytes are in the file
    // before anything reads it.
    std::ofstream(path) << "abc";
    const FileItem::Ptr item = FileItem::make(path, "live", true);
    // Deliberately untrue, as the file is there and has 3 bytes: a fetch after the reading back
    // would replace the null with 3 and give itself away.
    item->FileSize->setNull();
    *item->MD5 = std::string("not the real digest");
    const FileItem::Ptr back = fromJson(jsonOf(item));
    // Does nothing for a property that is already settled, be it by a null or by a value. The
    // made-up digest checks the second of these.
    back->FileSize->maybeFetch();
    back->MD5->maybeFetch();
    EXPECT_TRUE(back->FileSize->isNull());
    EXPECT_EQ("not the real digest", back->MD5->value());
}

namespace {

// Must be the name under which the handler stores its set; the tests plant and look up sets by it.
const char* const kSetJob = "fileitem-live-files";

// A handler over a queue of the test's own, whose lsof runs are scripted
// (or real, when no script is given) and recorded with their time limits.
class QueueHandler : public FileItemHandler {
public:
    explicit QueueHandler(const std::string& base) : _base(base) {}

    // One entry for each request for a listing, in order: its length counts the requests and its
    // values are the time limits.
    std::vector<unsigned int> lsofRuns;
    std::function<PellrinJobResult::Ptr()> lsof;

protected:
    // A new queue object over the same directory each time. The handler and the test share nothing
    // in memory, so what one sees of the other has been written to disk.
    Pellrin::Ptr liveFilesQueue() override { return boost::make_shared<Pellrin>(_base, true); }
    PellrinJobResult::Ptr listOpenFiles(
        const Pellrin::Ptr& queue, unsigned int timeoutSeconds,
        const zelvor::common::Subprocess::OutputSink& sink) override {
        // Recorded before the call, so that a listing that throws is counted too.
        lsofRuns.push_back(timeoutSeconds);
        // A scripted listing does not touch the sink; its text travels in the result alone. The
        // handler has to manage with either.
        return lsof ? lsof() : FileItemHandler::listOpenFiles(queue, timeoutSeconds, sink);
    }

private:
    std::string _base;
};

class StoredLiveFiles : public ::testing::Test {
protected:
    // Works because `dir` is declared before `queue` and is therefore constructed first.
    StoredLiveFiles() : queue(boost::make_shared<Pellrin>(dir.str(), true)) {}

    // Stored as made `age` seconds ago and valid for 600 seconds from then, so an age above 600
    // makes a set that has run out.
    void store(const std::string& job, const std::string& output, long age) {
        queue->writeJobResult(
            job, boost::make_shared<PellrinJobResult>(0, output, "", now - age, now - age + 600));
    }

    // lsof as the fixture, listed `age` seconds ago.
    std::function<PellrinJobResult::Ptr()> lsofListed(long age) {
        // Fixed when the script is made and copied into it, so the listing's age does not depend
        // on when the handler asks. Its validity of 900 seconds differs from the set's 600 on
        // purpose of telling the two apart in the tests.
        const long stamp = now - age;
        return [stamp] {
            return boost::make_shared<PellrinJobResult>(0, fixture("lsof-4.95.txt"), "", stamp,
                                                        stamp + 900);
        };
    }

    FileItem::Dictionary::Ptr live(FileItemHandler& handler, bool expectIt = true,
                                   OpenIocIndicator::Ptr indicator = OpenIocIndicator::Ptr()) {
        FileItem::Dictionary::Ptr files = boost::make_shared<FileItem::Dictionary>();
        // The returned flag is checked on every call; a test that expects a failed listing passes
        // false.
        EXPECT_EQ(expectIt, handler.populateLiveFiles(false, false, indicator, files));
        return files;
    }

    // Null when no set is stored, which some tests check for.
    PellrinJobResult::Ptr storedSet() { return queue->getResult(kSetJob, 100000); }

    TempDir dir;
    Pellrin::Ptr queue;
    // Read once for each test, so that all stamps written and expected count from the same moment,
    // even if the clock moves on meanwhile.
    const long now = static_cast<long>(std::time(nullptr));
    const std::string twoItems = "[{\"FullPath\":\"/a\",\"FileSize\":3},{\"FullPath\":\"/b\"}]";
};

}  // namespace

TEST_F(StoredLiveFiles, AYoungSetIsReusedAndWrittenBackUnderItsOwnStamp) {
    store(kSetJob, twoItems, 100);
    {
        // The block ends the handler's life before the stored set is looked at, since the set is
        // written back when the handler goes.
        QueueHandler handler(dir.str());
        LogCapture log;
        const FileItem::Dictionary::Ptr files = live(handler);
        EXPECT_TRUE(handler.lsofRuns.empty());
        ASSERT_EQ(2u, files->size());
        // No "[live]" before it: the source is not part of the stored form.
        EXPECT_EQ("FileItem: /a", (*files)["/a"]->toStr());
        EXPECT_EQ(3u, (*files)["/a"]->FileSize->value());
        EXPECT_TRUE(log.contains("Deserializing cached live file evaluations"));
        // Learnt while the set was in use: kept with it.
        *(*files)["/b"]->MD5 = std::string("feed");
    }
    const PellrinJobResult::Ptr back = storedSet();
    ASSERT_TRUE(back);
    // The stamp stays that of the old listing, and 600 seconds from it is now + 500. A new stamp
    // at each use would keep an ageing set alive for ever.
    EXPECT_EQ(now - 100, back->timestamp);
    EXPECT_EQ(now + 500, back->expiration);
    EXPECT_NE(std::string::npos, back->stdOut.find("\"MD5\":\"feed\"")) << back->stdOut;
}

// Nothing fetched while the set was in use (a learnt null counts as
// learnt): the stored text stays byte for byte as it was written.
TEST_F(StoredLiveFiles, ASetIsWrittenBackOnlyWhenItLearntSomething) {
    // The extra blanks are ones the writer does not produce, so even a rewrite with the same
    // values would change the text.
    const std::string spaced =
        "[ {\"FullPath\": \"/a\", \"FileSize\": 3}, {\"FullPath\": \"/b\"} ]";
    const struct {
        const char* name;
        std::function<void(FileItem::Dictionary&)> use;
        bool rewritten;
    } cases[] = {
        {"nothing learnt", [](FileItem::Dictionary&) {}, false},
        {"a known value read again",
         [](FileItem::Dictionary& files) { files["/a"]->FileSize->maybeFetch(); }, false},
        {"a value learnt",
         [](FileItem::Dictionary& files) { *files["/b"]->SHA1 = std::string("beef"); }, true},
        {"a null learnt", [](FileItem::Dictionary& files) { files["/b"]->FileSize->setNull(); },
         true},
    };
    for (const auto& c : cases) {
        // Replaces what the case before left behind, so each begins with the same text and age.
        store(kSetJob, spaced, 100);
        {
            QueueHandler handler(dir.str());
            const FileItem::Dictionary::Ptr files = live(handler);
            EXPECT_TRUE(handler.lsofRuns.empty()) << c.name;
            // Works on the handler's own items, which the dictionary shares by pointer; that is
            // how the handler can notice what was learnt.
            c.use(*files);
        }
        const PellrinJobResult::Ptr back = storedSet();
        ASSERT_TRUE(back) << c.name;
        // Compares texts and not values, which also catches a rewrite that changes nothing but the
        // spacing.
        EXPECT_EQ(c.rewritten, back->stdOut != spaced) << c.name << ": " << back->stdOut;
        // Holds for rewritten sets as well: new knowledge about the files does not make the
        // listing any younger.
        EXPECT_EQ(now - 100, back->timestamp) << c.name;
        EXPECT_EQ(now + 500, back->expiration) << c.name;
    }
}

TEST_F(StoredLiveFiles, AnOldSetIsListedAgainAndTakesTheListingsStamp) {
    // One second past the 600 for which a set is valid.
    store(kSetJob, twoItems, 601);
    {
        QueueHandler handler(dir.str());
        handler.lsof = lsofListed(30);
        const FileItem::Dictionary::Ptr files = live(handler);
        EXPECT_EQ(1u, handler.lsofRuns.size());
        EXPECT_EQ(8u, files->size());
        // The old set is replaced and not merged: its files may have been closed long ago.
        EXPECT_EQ(0u, files->count("/a"));
        EXPECT_EQ("[live] FileItem: /tmp/lfcap/shared.txt",
                  (*files)["/tmp/lfcap/shared.txt"]->toStr());
    }
    const PellrinJobResult::Ptr back = storedSet();
    ASSERT_TRUE(back);
    EXPECT_EQ(now - 30, back->timestamp);
    // The set's own 600 seconds, counted from the listing's stamp; the 900 of the listing's result
    // are not taken over.
    EXPECT_EQ(now - 30 + 600, back->expiration);
    EXPECT_NE(std::string::npos, back->stdOut.find("with blanks.txt"));
}

TEST_F(StoredLiveFiles, AStoredLsofResultIsReusedWithItsStamp) {
    store("lsof", fixture("lsof-4.95.txt"), 100);
    {
        QueueHandler handler(dir.str());  // the real runner: it must not run lsof
        EXPECT_EQ(8u, live(handler)->size());
        // The request is made with the full limit of 60 seconds; it is the runner behind it that
        // finds the stored result.
        EXPECT_EQ(std::vector<unsigned int>{60}, handler.lsofRuns);
    }
    const PellrinJobResult::Ptr back = storedSet();
    ASSERT_TRUE(back);
    // The set is as old as the listing it was built from, not as the moment it was built.
    EXPECT_EQ(now - 100, back->timestamp);
}

TEST_F(StoredLiveFiles, OneListingForEveryIndicatorOfTheHandler) {
    QueueHandler handler(dir.str());
    handler.lsof = lsofListed(0);
    LogCapture log;
    const OpenIocIndicator::Ptr first = boost::make_shared<OpenIocIndicator>("ioc1");
    const OpenIocIndicator::Ptr second = boost::make_shared<OpenIocIndicator>("ioc2");
    const FileItem::Dictionary::Ptr a = live(handler, true, first);
    const FileItem::Dictionary::Ptr b = live(handler, true, second);
    const FileItem::Dictionary::Ptr none = live(handler, true);
    EXPECT_EQ(1u, handler.lsofRuns.size());
    // The second and the third call; the first one had to make the listing.
    EXPECT_EQ(2u, log.count("Using cached live file items"));
    // The same objects: what one indicator fetched, the next need not.
    EXPECT_EQ((*a)["/tmp/lfcap/shared.txt"], (*b)["/tmp/lfcap/shared.txt"]);
    EXPECT_EQ(8u, none->size());
    // A listing that succeeded leaves no message on the indicator.
    EXPECT_FALSE(first->hasMessage());

    // Files from another source keep theirs and gain the set, which stays as
    // it was for the next indicator.
    FileItem::Dictionary::Ptr mixed = boost::make_shared<FileItem::Dictionary>();
    mixed->emplace("/elsewhere", FileItem::make("/elsewhere", "", false));
    OpenIocIndicator::Ptr third = boost::make_shared<OpenIocIndicator>("ioc3");
    EXPECT_TRUE(handler.populateLiveFiles(false, false, third, mixed));
    EXPECT_EQ(9u, mixed->size());
    // The ninth entry went into the caller's dictionary only. If the handler gave out its own
    // dictionary, "/elsewhere" would turn up here.
    EXPECT_EQ(8u, live(handler)->size());
}

TEST_F(StoredLiveFiles, AFailedListingWarnsEveryIndicator) {
    {
        QueueHandler handler(dir.str());
        handler.lsof = []() -> PellrinJobResult::Ptr {
            throw zelvor::common::Exception("lsof failed or is not available");
        };
        const OpenIocIndicator::Ptr first = boost::make_shared<OpenIocIndicator>("ioc1");
        const OpenIocIndicator::Ptr second = boost::make_shared<OpenIocIndicator>("ioc2");
        // Three requests, the middle one without an indicator to warn: the failure has to be
        // remembered, and a null indicator must be tolerated.
        EXPECT_TRUE(live(handler, false, first)->empty());
        EXPECT_TRUE(live(handler, false)->empty());
        EXPECT_TRUE(live(handler, false, second)->empty());
        // The failure is kept like a result; lsof is not started again for the later requests.
        EXPECT_EQ(1u, handler.lsofRuns.size());
        for (const OpenIocIndicator::Ptr& indicator : {first, second}) {
            ASSERT_TRUE(indicator->hasMessage());
            // Each message carries the id of its own indicator, so the text cannot simply be
            // shared between them.
            EXPECT_EQ("_W(" + indicator->indicatorId() + "):lsof failed or is not available",
                      indicator->message()->resultString());
        }
    }
    // Nothing is stored after a failure, so a later handler is free to try again.
    EXPECT_FALSE(storedSet());
}

TEST_F(StoredLiveFiles, ASetThatDoesNotReadBackIsListedAgain) {
    // An object where an array belongs, text that is no JSON, and an item without a path: three
    // different points at which the reading fails.
    for (const char* bad : {"{}", "not json", "[{\"MD5\":\"x\"}]"}) {
        // Only 10 seconds old, so the content alone can be the reason for listing again.
        store(kSetJob, bad, 10);
        QueueHandler handler(dir.str());
        handler.lsof = lsofListed(0);
        LogCapture log;
        EXPECT_EQ(8u, live(handler)->size()) << bad;
        EXPECT_EQ(1u, handler.lsofRuns.size()) << bad;
        EXPECT_TRUE(
            log.contains("Failed to deserialize old live files. Genearting a new set. Error="))
            << bad;
    }
}

TEST_F(StoredLiveFiles, AnEmptySetIsNeverStored) {
    {
        QueueHandler handler(dir.str());
        // The listing succeeds but holds nothing except its title line, so the call reports
        // success with an empty dictionary.
        handler.lsof = [this] {
            return boost::make_shared<PellrinJobResult>(0, "COMMAND PID\n", "", now, now + 900);
        };
        EXPECT_TRUE(live(handler)->empty());
    }
    // A stored empty set would be reused by later handlers for as long as it was valid.
    EXPECT_FALSE(storedSet());
}

TEST_F(StoredLiveFiles, LsofGetsNoMoreThanTheTimeLeft) {
    const struct {
        std::time_t endTime;
        unsigned int limit;
    } cases[] = {{0, 60}, {1020, 20}, {2000, 60}, {1060, 60}, {999, 1}};
    // The clock stands at 1000. An end time of 0 means no limit of its own and gives the usual 60.
    // 1020 leaves 20 seconds; 1060 leaves exactly 60; 2000 leaves 1000, which is cut to 60. 999
    // has passed already, and the limit is then 1 and not 0 or a negative number.
    for (const auto& c : cases) {
        const auto clock = boost::make_shared<zelvor::testing::ManualClock>(1000);
        TempDir own;  // no set stored by an earlier case
        QueueHandler handler(own.str());
        handler.lsof = lsofListed(0);
        // Has to come before the first request, because the limit is worked out when the listing
        // is started.
        handler.setLiveFilesEndTime(clock, c.endTime);
        live(handler);
        EXPECT_EQ(std::vector<unsigned int>{c.limit}, handler.lsofRuns) << c.endTime;
    }
}
