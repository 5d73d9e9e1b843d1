// The file blacklist: the forms of its lines and the decision per file.
#include "items/file/FileBlacklist.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "FifoReader.hpp"
#include "LogCapture.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// Equals the constant in FileBlacklist.cpp's unnamed namespace, which cannot be reached from here.
// The two must stay the same, or the cases that expect no maximum fail.
const uint64_t kNoMaximum = 18446744073709551615ull;

typedef std::vector<std::string> Messages;

// The blacklist made of the content, and what its reading logged at
// information level and above.
struct Read {
    FileBlacklist::Ptr blacklist;
    Messages log;
};

// The constructor does all the reading, so the file is written first. The returned blacklist holds
// the parsed maximum and patterns and does not go back to the file.
Read readBlacklist(const TempDir& dir, const std::string& content) {
    const fs::path file = dir / "FileItem-Blacklist.txt";
    writeFile(file, content);
    // Capturing starts before the blacklist is made, because the lines are logged inside its
    // constructor. Information level is needed to see accepted maximums; a higher one would leave
    // only the warnings and errors.
    LogCapture log(Poco::Message::PRIO_INFORMATION);
    Read read;
    read.blacklist = boost::make_shared<FileBlacklist>(file);
    read.log = log.messages();
    return read;
}

// The answer as text: "true", "false" or "none".
std::string answerFor(const FileBlacklist& blacklist, const std::string& fullPath) {
    const boost::optional<bool> answer =
        blacklist.isBlacklisted(FileItem::make(fullPath, "", true));
    // The first test asks whether there is an answer at all, not whether it is false; only then
    // may the optional be dereferenced.
    return !answer ? "none" : *answer ? "true" : "false";
}

void writeBytes(const fs::path& path, std::size_t size) {
    writeFile(path, std::string(size, 'x'));
}

}  // namespace

TEST(FileBlacklist, LineForms) {
    const std::string invalidRegex = ". This item will not be available for blacklist.";
    const struct {
        const char* label;
        std::string content;
        uint64_t maxBytes;
        size_t regexes;
        Messages log;
    } cases[] = {
        {"comments and blank lines", "# a comment\n; another\n\n   \t\n", kNoMaximum, 0, {}},
        {"maximum", "~1048576\n", 1048576, 0, {"Blacklist max size is: 1048576"}},
        {"maximum with blanks and a carriage return",
         "  ~ 42 \r\n",
         42,
         0,
         {"Blacklist max size is: 42"}},
        {"the last maximum counts",
         "~5\n~7\n",
         7,
         0,
         {"Blacklist max size is: 5", "Blacklist max size is: 7"}},
        {"letters", "~abc\n", kNoMaximum, 0, {"Invalid maximum size in bytes specified: ~abc"}},
        {"no number at all", "~\n", kNoMaximum, 0, {"Invalid maximum size in bytes specified: ~"}},
        {"negative", "~-1\n", kNoMaximum, 0, {"Invalid maximum size in bytes specified: ~-1"}},
        {"a bad maximum keeps the earlier one",
         "~5\n~x\n",
         5,
         0,
         {"Blacklist max size is: 5", "Invalid maximum size in bytes specified: ~x"}},
        {"patterns", "/tmp/.*\n  /var/log/x\\.log  \r\n", kNoMaximum, 2, {}},
        {"a bad pattern is skipped",
         "# 1\na\n[unbalanced\nb\n",
         kNoMaximum,
         2,
         {"Invalid regex at line 3" + invalidRegex}},
        {"no line end at the end",
         "a\n(b",
         kNoMaximum,
         1,
         {"Invalid regex at line 2" + invalidRegex}},
        {"empty file", "", kNoMaximum, 0, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const Read read = readBlacklist(dir, c.content);
        EXPECT_EQ(c.maxBytes, read.blacklist->maxBytes()) << c.label;
        EXPECT_EQ(c.regexes, read.blacklist->numRegexes()) << c.label;
        // Compares the whole list in order, so a case with an empty list also proves that nothing
        // was logged.
        EXPECT_EQ(c.log, read.log) << c.label;
    }
}

TEST(FileBlacklist, NoFileBlacklistsNothing) {
    TempDir dir;
    LogCapture log(Poco::Message::PRIO_INFORMATION);
    const FileBlacklist blacklist(dir / "absent.txt");
    EXPECT_EQ(Messages{"Blacklist file doesn't exist. No blacklisting will be available: " +
                       (dir / "absent.txt").string()},
              log.messages());
    EXPECT_EQ(0u, blacklist.numRegexes());
    EXPECT_EQ(kNoMaximum, blacklist.maxBytes());
    // The path looked up does not exist either, yet the answer is "false" and not "none": without
    // a maximum the size is never asked for.
    EXPECT_EQ("false", answerFor(blacklist, (dir / "missing").string()));
}

// A directory passes the existence test and fails the regular-file test, which sets the line
// number to 1 before throwing. Only the start of the message is compared, since the error text
// after it is not fixed here.
TEST(FileBlacklist, DirectoryInPlaceOfTheFileIsAnError) {
    TempDir dir;
    fs::create_directory(dir / "list");
    LogCapture log(Poco::Message::PRIO_INFORMATION);
    const FileBlacklist blacklist(dir / "list");
    ASSERT_EQ(1u, log.messages().size());
    EXPECT_EQ(0u, log.messages()[0].find("Unexpected error parsing blacklist at line 1. Blacklist "
                                         "capability may not work as expceted. Error="))
        << log.messages()[0];
    EXPECT_EQ(0u, blacklist.numRegexes());
}

TEST(FileBlacklist, FifoInPlaceOfTheFileIsAnErrorNotAWait) {
    TempDir dir;
    const fs::path fifo = dir / "FileItem-Blacklist.txt";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    LogCapture log(Poco::Message::PRIO_INFORMATION);
    // Declared outside the lambda so that the blacklist built in it can be examined afterwards.
    FileBlacklist::Ptr blacklist;
    EXPECT_TRUE(zelvor::testing::endsWithoutAWriter(
        fifo, [&] { blacklist = boost::make_shared<FileBlacklist>(fifo); }));
    ASSERT_EQ(1u, log.messages().size());
    EXPECT_EQ(0u, log.messages()[0].find("Unexpected error parsing blacklist at line 1. Blacklist "
                                         "capability may not work as expceted. Error="))
        << log.messages()[0];
    EXPECT_EQ(0u, blacklist->numRegexes());
    EXPECT_EQ(kNoMaximum, blacklist->maxBytes());
}

TEST(FileBlacklist, MaximumSize) {
    TempDir dir;
    // The second line is the path itself used as a pattern, unescaped; this relies on the
    // directory's name holding nothing that changes its meaning as a regex. A "." still matches
    // itself.
    const Read read = readBlacklist(dir, "~1048576\n" + (dir / "named").string() + "\n");
    // One byte above the maximum is blacklisted, while exactly 1048576 is not, as the comparison
    // is strictly greater. "named" is far below the maximum, so only its pattern can make it
    // "true".
    writeBytes(dir / "over", 1048577);
    writeBytes(dir / "at", 1048576);
    writeBytes(dir / "named", 1);
    fs::create_directory(dir / "sub");
    const struct {
        const char* name;
        const char* answer;
    } cases[] = {
        {"over", "true"},  {"at", "false"},
        {"named", "true"}, {"missing", "none"},  // its size cannot be read: inconclusive
        {"sub", "none"},                         // a directory has no size
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, answerFor(*read.blacklist, (dir / c.name).string())) << c.name;
    }

    // Without a maximum the size is not read.
    const FileBlacklist patternsOnly(dir / "absent.txt");
    // The item is kept here, unlike in answerFor, so that its size property can be inspected after
    // the decision.
    const FileItem::Ptr item = FileItem::make((dir / "over").string(), "", true);
    const boost::optional<bool> answer = patternsOnly.isBlacklisted(item);
    EXPECT_TRUE(answer && !*answer);
    EXPECT_FALSE(item->FileSize->isSet());
}

// "/srv/" does not cover "/srv/a", as a match on part of the path is not enough, while "/tmp/.*"
// takes "/tmp/" because ".*" may be empty. No maximum is set, so "none" cannot occur.
TEST(FileBlacklist, PatternsMatchTheWholePath) {
    TempDir dir;
    const Read read = readBlacklist(dir, "/tmp/.*\n/srv/\n/HOME/.*\n  /opt/x\\.bin  \n");
    const struct {
        const char* path;
        const char* answer;
    } cases[] = {
        {"/tmp/a/b", "true"}, {"/tmp/", "true"},      {"/var/tmp/a", "false"},
        {"/srv/", "true"},    {"/srv/a", "false"},    {"/home/u", "false"},
        {"/HOME/u", "true"},  {"/opt/x.bin", "true"}, {"/opt/xzbin", "false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, answerFor(*read.blacklist, c.path)) << c.path;
    }
}

// The path has 64 times "a" and no "b", so the nested repeats can split the run in 2^63 ways
// before failing. The regex library throws instead of trying them all, and the loop logs that and
// goes on.
TEST(FileBlacklist, PatternTooCostlyToMatchCountsAsNoMatch) {
    TempDir dir;
    const std::string path = "/tmp/" + std::string(64, 'a');
    const Read costly = readBlacklist(dir, "/tmp/(a+)+b\n");
    LogCapture log(Poco::Message::PRIO_WARNING);
    EXPECT_EQ("false", answerFor(*costly.blacklist, path));
    ASSERT_EQ(1u, log.messages().size());
    EXPECT_EQ(0u, log.messages()[0].find("Blacklist pattern could not be matched, counted as no "
                                         "match: /tmp/(a+)+b file: " +
                                         path + " error="))
        << log.messages()[0];

    // The patterns after it are still tried.
    const Read both = readBlacklist(dir, "/tmp/(a+)+b\n/tmp/a+\n");
    // The exception is caught per pattern, so "/tmp/a+" is still reached and matches the whole
    // path.
    EXPECT_EQ("true", answerFor(*both.blacklist, path));
}
