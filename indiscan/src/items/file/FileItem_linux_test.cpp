// The Linux file item on real files: what make() fills, the size and hashes
// read from disk, and the properties Linux does not give.
#include "items/file/FileItem_linux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;
using zelvor::testing::linesAfterEvaluating;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// Digests of the three bytes "abc".
const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
const std::string kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// ASSERT_EQ returns from the function it stands in, so this helper has to be void. A failure here
// marks the test as failed, but the caller carries on.
void makeFifo(const fs::path& path) {
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path;
}

// Asks isSet rather than looking at values, so a property settled to null counts as fetched too. A
// read that was tried and failed is therefore noticed as well as one that succeeded.
bool anyFetchedBeyondTheName(const FileItem& item) {
    return item.FileSize->isSet() || item.MD5->isSet() || item.SHA1->isSet() ||
           item.SHA256->isSet() || item.IsSigned->isSet() || item.PeType->isSet();
}

// Googletest builds a new fixture for each test, so a test may delete abc or replace it without
// disturbing the next one.
class LinuxFileItemTest : public ::testing::Test {
protected:
    // The members are ready before this body runs, so abc already names a path inside the
    // temporary directory.
    LinuxFileItemTest() { writeFile(abc, "abc"); }

    // Must stay declared before abc: members are initialised in declaration order, and abc is
    // built from dir.
    TempDir dir;
    const fs::path abc = dir / "abc.txt";
};

}  // namespace

TEST_F(LinuxFileItemTest, MakeFillsTheNamesAndNothingElse) {
    const FileItem::Ptr item = FileItem::make(abc.string(), "atrest", true);
    // make() returns the base type; the cast shows that the platform's own class was built behind
    // it.
    EXPECT_TRUE(boost::dynamic_pointer_cast<LinuxFileItem>(item));
    EXPECT_EQ("atrest", item->source);
    EXPECT_EQ(abc.string(), item->FullPath->value());
    EXPECT_EQ("abc", item->FileName->value());
    EXPECT_EQ("txt", item->Extension->value());
    // The directory is kept without its leading slash, which is what relative_path() drops: /tmp/x
    // becomes tmp/x.
    EXPECT_EQ(dir.path().relative_path().string(), item->FilePath->value());
    EXPECT_TRUE(item->expensiveOperationsEnabled());
    // Construction binds the fetches but runs none of them. Even the properties that have no
    // meaning on Linux stay unset until they are first asked for, and turn null then.
    EXPECT_FALSE(item->IsSigned->isSet() || item->IsTrusted->isSet() ||
                 item->DllExportName->isSet() || item->ExportNumNames->isSet() ||
                 item->ExportTimestamp->isSet() || item->CompileTime->isSet() ||
                 item->PeType->isSet() || item->ExportCount->isSet() ||
                 item->ExportFunctions->isSet() || item->ImportFunctions->isSet() ||
                 item->FileSize->isSet() || item->MD5->isSet() || item->SHA1->isSet() ||
                 item->SHA256->isSet() || item->Certificates->isSet() || item->PeSections->isSet());

    // Empty names are values, not null.
    const FileItem::Ptr empty = FileItem::make("", "", false);
    for (const auto& property :
         {empty->FullPath, empty->FileName, empty->Extension, empty->FilePath}) {
        EXPECT_TRUE(property->isSet());
        EXPECT_FALSE(property->isNull());
        EXPECT_EQ("", property->value());
    }
    // An empty source leaves out the bracketed prefix, and the empty path leaves nothing after the
    // label.
    EXPECT_EQ("FileItem: ", empty->toStr());
}

TEST_F(LinuxFileItemTest, SizeOfRegularFilesOnly) {
    writeFile(dir / "empty", "");
    fs::create_directory(dir / "sub");
    makeFifo(dir / "fifo");
    // stat() follows the link, so the expected size is the 3 bytes of abc.txt and not the length
    // of the link's own text.
    ASSERT_EQ(0, ::symlink(abc.c_str(), (dir / "link").c_str()));
    // The answer and the null flag are separate. A directory, pipe or device is examined
    // successfully but gets no size (true, null); a path that stat() refuses gives false and null;
    // an empty file has the real size 0, not null. The path below abc.txt fails because a regular
    // file stands where a directory is needed. The last path would name the existing abc.txt if it
    // were cut at its NUL byte.
    const struct {
        std::string path;
        bool fetched;  // the callback's answer
        bool null;
        unsigned long long size;
    } cases[] = {
        {abc.string(), true, false, 3},
        {(dir / "link").string(), true, false, 3},
        {(dir / "empty").string(), true, false, 0},
        {(dir / "sub").string(), true, true, 0},
        {(dir / "fifo").string(), true, true, 0},
        {"/dev/null", true, true, 0},
        {(dir / "missing").string(), false, true, 0},
        {(dir / "abc.txt/below").string(), false, true, 0},
        {std::string(abc.string() + '\0' + "x"), false, true, 0},
    };
    for (const auto& c : cases) {
        const FileItem::Ptr item = FileItem::make(c.path, "", true);
        // Calls the callback directly, because maybeFetch would not show its answer here.
        EXPECT_EQ(c.fetched, item->fetchFileAttributes()) << c.path;
        EXPECT_EQ(c.null, item->FileSize->isNull()) << c.path;
        // The size in the null rows is a filler and is not compared.
        if (!c.null) {
            EXPECT_EQ(c.size, item->FileSize->value()) << c.path;
        }
        EXPECT_FALSE(item->MD5->isSet()) << "nothing else is read";
    }
}

TEST_F(LinuxFileItemTest, FileThatCannotBeExaminedIsLogged) {
    // Has to exist before the fetch, so that the warning is captured.
    LogCapture log(Poco::Message::PRIO_WARNING);
    const fs::path missing = dir / "missing";
    const FileItem::Ptr item = FileItem::make(missing.string(), "", true);
    // Goes through the bound fetch, which ends in fetchFileAttributes. The size is set to null
    // before stat() is tried, so it counts as settled after the failure.
    item->FileSize->maybeFetch();
    EXPECT_TRUE(item->FileSize->isNull());
    // Error 2 is ENOENT. The complete list is compared, so a second warning would fail the test as
    // well.
    EXPECT_EQ(
        std::vector<std::string>{"Caught exception. No attributes will be avialable for "
                                 "file: " +
                                 missing.string() + " error=Failed to stat file. Last Error: 2"},
        log.messages());
}

TEST_F(LinuxFileItemTest, Hashes) {
    const FileItem::Ptr item = FileItem::make(abc.string(), "", true);
    EXPECT_TRUE(item->calculateMD5());
    EXPECT_TRUE(item->calculateSHA1());
    EXPECT_TRUE(item->calculateSHA256());
    // Digests are stored as lower-case hex. A term's needle may still be in capitals, as
    // HashTermsOnRealFiles shows.
    EXPECT_EQ(kAbcMd5, item->MD5->value());
    EXPECT_EQ(kAbcSha1, item->SHA1->value());
    EXPECT_EQ(kAbcSha256, item->SHA256->value());
    // Hashing reads the whole file but does not fill in the size as a side effect.
    EXPECT_FALSE(item->FileSize->isSet());

    writeFile(dir / "empty", "");
    const FileItem::Ptr empty = FileItem::make((dir / "empty").string(), "", true);
    // Uses maybeFetch instead of calculateMD5, so the binding of the property to its calculation
    // is covered too.
    empty->MD5->maybeFetch();
    // The MD5 of no bytes at all: an empty file has a digest, whereas an unreadable one gets null.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", empty->MD5->value());
}

TEST_F(LinuxFileItemTest, WhatCannotBeHashedIsNullAndLogged) {
    fs::create_directory(dir / "sub");
    makeFifo(dir / "fifo");
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {(dir / "missing").string(), "Failed to stat file. Last Error: 2"},
        {(dir / "sub").string(), "Not a regular file. Will not hash."},
        // No reader waits on the other end: opening it must not block.
        {(dir / "fifo").string(), "Not a regular file. Will not hash."},
        {std::string(abc.string() + '\0' + "x"), "Path holds a NUL byte"},
    };
    for (const auto& c : cases) {
        // Created anew for each path, so the messages counted below belong to this case alone.
        LogCapture log(Poco::Message::PRIO_WARNING);
        const FileItem::Ptr item = FileItem::make(c.path, "", true);
        EXPECT_FALSE(item->calculateMD5()) << c.path;
        EXPECT_FALSE(item->calculateSHA1()) << c.path;
        EXPECT_FALSE(item->calculateSHA256()) << c.path;
        EXPECT_TRUE(item->MD5->isNull() && item->SHA1->isNull() && item->SHA256->isNull());
        // Fatal, because the next check indexes into the list. Each of the three calculations logs
        // its own warning; a failure of the first does not silence the others.
        ASSERT_EQ(3u, log.messages().size()) << c.path;
        // Messages come in the order of the calls, MD5, SHA1, SHA256, so index 1 is the one for
        // SHA1.
        EXPECT_EQ(
            "Caught exception. No SHA1 will be avialable for file: " + c.path + " error=" + c.error,
            log.messages()[1]);
    }
}

TEST_F(LinuxFileItemTest, FileSwappedForAFifoAfterItsSizeWasReadIsNotHashed) {
    const FileItem::Ptr item = FileItem::make(abc.string(), "atrest", true);
    // Reads and keeps the size while the path is still a regular file. The size term below then
    // holds on the kept 3, and evaluation moves on to the MD5, which has to open what is there
    // now.
    item->FileSize->maybeFetch();
    ASSERT_EQ(3u, item->FileSize->value());
    // The old file has to go first, since mkfifo() fails on a name that exists.
    fs::remove(abc);
    makeFifo(abc);
    // An "is" term on the digest of the former content: evaluated, not hung,
    // and the indicator is told why the file could not be read.
    const std::vector<std::string> lines =
        linesAfterEvaluating(*item, {{'8', '0', "3"}, {'A', '0', kAbcMd5}});
    ASSERT_EQ(1u, lines.size());
    // Drops everything up to and including the first "):", hence the 2 added to its position, so
    // that the text is compared without its prefix.
    EXPECT_EQ("Cannot examine " + abc.string() + ": Not a regular file. Will not hash.",
              lines[0].substr(lines[0].find("):") + 2));
    EXPECT_TRUE(item->MD5->isNull());
}

TEST_F(LinuxFileItemTest, HashesWithExpensiveOperationsDisabled) {
    const FileItem::Ptr item = FileItem::make(abc.string(), "", false);
    // Two attempts show that the refusal is not remembered: the property stays unset, so the
    // second fetch throws again instead of finding a null.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Caught by hand because the severity and the terminal flag are checked along with the
        // text.
        try {
            item->MD5->maybeFetch();
            FAIL() << "no exception";
        } catch (const EvaluationException& e) {
            EXPECT_EQ("hash is not available because expensive operations are disabled",
                      std::string(e.what()));
            EXPECT_EQ(SEVERITY_INFO, e.severity());
            EXPECT_FALSE(e.isTerminal());
        }
        EXPECT_FALSE(item->MD5->isSet());
    }
    // A hash a source supplied is used as it is.
    *item->SHA1 = kAbcSha1;
    // The assigned SHA1 counts as set, so the term compares it without computing anything and hits
    // although hashing is disabled.
    EXPECT_EQ(std::vector<std::string>{"_H(aaaaaaaa):FileItem: " + abc.string()},
              linesAfterEvaluating(*item, {{'B', '0', kAbcSha1}}));
    // The known SHA1 holds, so evaluation reaches the SHA256, which would have to be computed. The
    // refusal is reported as an info line in place of the hit.
    EXPECT_EQ(std::vector<std::string>{"_I(aaaaaaaa):hash is not available because expensive "
                                       "operations are disabled"},
              linesAfterEvaluating(*item, {{'B', '0', kAbcSha1}, {'C', '0', kAbcSha256}}));
}

TEST_F(LinuxFileItemTest, PropertiesLinuxDoesNotGive) {
    const FileItem::Ptr item = FileItem::make(abc.string(), "", true);
    // The properties have different types, so each fetch is wrapped in a lambda to fit one table.
    // The lambdas refer to item, which outlives them.
    const struct {
        const char* name;
        std::function<void()> fetch;
    } notYet[] = {
        {"PeType", [&] { item->PeType->maybeFetch(); }},
        {"DllExportName", [&] { item->DllExportName->maybeFetch(); }},
        {"ExportTimestamp", [&] { item->ExportTimestamp->maybeFetch(); }},
        {"ExportFunctions", [&] { item->ExportFunctions->maybeFetch(); }},
        {"ImportFunctions", [&] { item->ImportFunctions->maybeFetch(); }},
        {"ExportNumNames", [&] { item->ExportNumNames->maybeFetch(); }},
        {"ExportCount", [&] { item->ExportCount->maybeFetch(); }},
    };
    for (const auto& c : notYet) {
        EXPECT_EQ(std::string("Indicator Item Not Yet Implemented: ") + c.name, errorOf(c.fetch));
    }
    // A refused fetch leaves the property unset, in contrast to the ones below, which settle to
    // null.
    EXPECT_FALSE(item->PeType->isSet());

    // These five are bound to settleNull, so fetching them neither throws nor reads the file.
    item->IsSigned->maybeFetch();
    item->IsTrusted->maybeFetch();
    item->CompileTime->maybeFetch();
    item->Certificates->maybeFetch();
    item->PeSections->maybeFetch();
    EXPECT_TRUE(item->IsSigned->isNull() && item->IsTrusted->isNull() &&
                item->CompileTime->isNull() && item->Certificates->isNull() &&
                item->PeSections->isNull());
}

TEST_F(LinuxFileItemTest, TermsOnPropertiesLinuxDoesNotGive) {
    const std::string unsupported = "_U(aaaaaaaa):Indicator Item Not Yet Implemented: PeType";
    // A field is a code, a condition and a needle; conditions 0 to 3 are is, is not, contains and
    // does not contain. A null property makes the negated conditions false as well, so those rows
    // give no line. The unsupported PeType is reported when evaluation reaches it, but a false
    // name term stops evaluation before that.
    const struct {
        const char* label;
        std::vector<FieldSpec> fields;
        std::vector<std::string> lines;
    } cases[] = {
        {"name fails first", {{'0', '0', "other"}, {'H', '0', "dll"}}, {}},
        {"name holds", {{'0', '0', "abc"}, {'H', '0', "dll"}}, {unsupported}},
        {"not applicable", {{'F', '0', "true"}}, {}},
        {"not applicable, negated", {{'G', '1', "true"}}, {}},
        {"certificates", {{'1', '3', "x"}}, {}},
        {"sections", {{'J', '3', "x"}}, {}},
        {"compile time", {{'E', '3', "x"}}, {}},
    };
    for (const auto& c : cases) {
        // A new item for each case, because fetched properties stay set on the item.
        const FileItem::Ptr item = FileItem::make(abc.string(), "", true);
        EXPECT_EQ(c.lines, linesAfterEvaluating(*item, c.fields)) << c.label;
    }
}

TEST_F(LinuxFileItemTest, HashTermsOnRealFiles) {
    const std::string hit = "_H(aaaaaaaa):[atrest] FileItem: " + abc.string();
    // Digests are compared without regard to case. The wrong SHA-256 row uses the MD5 text as its
    // needle, so the first term holds and the second fails.
    const struct {
        const char* label;
        std::vector<FieldSpec> fields;
        bool hit;
    } cases[] = {
        {"all three, capitals",
         {{'A', '0', "900150983CD24FB0D6963F7D28E17F72"},
          {'B', '0', kAbcSha1},
          {'C', '0', kAbcSha256}},
         true},
        {"path, size and MD5",
         {{'9', '0', abc.string()}, {'8', '0', "3"}, {'A', '0', kAbcMd5}},
         true},
        {"wrong SHA-256", {{'A', '0', kAbcMd5}, {'C', '0', kAbcMd5}}, false},
        {"not this MD5", {{'A', '1', kAbcMd5}}, false},
    };
    for (const auto& c : cases) {
        const FileItem::Ptr item = FileItem::make(abc.string(), "atrest", true);
        // The conditional operator takes no bare braced lists, so both branches spell out the
        // vector type.
        EXPECT_EQ(c.hit ? std::vector<std::string>{hit} : std::vector<std::string>{},
                  linesAfterEvaluating(*item, c.fields))
            << c.label;
    }
}

TEST_F(LinuxFileItemTest, FailedCheapTermLeavesTheFileUnread) {
    // Three rows list the hash before the name term that fails, showing that the order of the
    // fields does not decide what is read first. The extension row is negated: the extension is
    // txt, so "is not txt" is false.
    const struct {
        const char* label;
        std::vector<FieldSpec> fields;
    } cases[] = {
        {"path", {{'9', '0', "/elsewhere"}, {'8', '0', "3"}, {'A', '0', kAbcMd5}}},
        {"name", {{'C', '0', kAbcSha256}, {'0', '0', "other"}}},
        {"directory", {{'B', '0', kAbcSha1}, {'I', '0', "nowhere"}}},
        {"extension", {{'A', '0', kAbcMd5}, {'D', '1', "txt"}}},
    };
    for (const auto& c : cases) {
        const FileItem::Ptr item = FileItem::make(abc.string(), "", true);
        EXPECT_TRUE(linesAfterEvaluating(*item, c.fields).empty()) << c.label;
        EXPECT_FALSE(anyFetchedBeyondTheName(*item)) << c.label;
    }

    // A false size term leaves the hashes unread.
    const FileItem::Ptr item = FileItem::make(abc.string(), "", true);
    // The file has 3 bytes, so the size term for 4 fails. It is tested before the MD5 although it
    // is listed after it.
    EXPECT_TRUE(linesAfterEvaluating(*item, {{'A', '0', kAbcMd5}, {'8', '0', "4"}}).empty());
    EXPECT_TRUE(item->FileSize->isSet());
    EXPECT_FALSE(item->MD5->isSet());
}
