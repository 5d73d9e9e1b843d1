/*
 * Tests the logging set-up, the macros' level check and the text conversion; output is judged by
 * what arrives on captured stderr or in a file under a temporary directory. The root logger is
 * shared by the whole process, so the fixture removes its channel and sets a fixed level around
 * each of its tests. A log file is read only after its channel is released, since closing is what
 * flushes it.
 */
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <fstream>
#include <sstream>

#include "Logging.hpp"
#include "TempDir.hpp"

using namespace zelvor::common;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;

namespace {

// Logging is process-wide; each test starts and ends with it off.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The level becomes information, not 0, so after a reset an error statement is formatted and
    // then dropped for want of a channel.
    static void reset() {
        rootLogger().setChannel(nullptr);
        rootLogger().setLevel(Poco::Message::PRIO_INFORMATION);
    }
    // Dropping the last reference destroys the file channel, whose destructor closes the log;
    // until then lines may sit in the stdio buffer.
    static void closeChannels() { rootLogger().setChannel(nullptr); }
};

}  // namespace

// Runs first in its own process (as CTest runs every test): before any
// set-up, statements are not even formatted.
TEST(Logging, StatementsAreNotFormattedBeforeSetUp) {
    ASSERT_TRUE(rootLogger().getChannel().isNull());
    int formatted = 0;
    const auto piece = [&formatted]() {
        ++formatted;
        return "text";
    };
    LOG_ERROR(piece());
    LOG_WARN(piece());
    LOG_INFO(piece());
    LOG_DEBUG(piece());
    EXPECT_EQ(0, formatted);

    // A level without a channel is enough to admit statements: the INFO text is formatted, the
    // DEBUG text is not, so the count becomes 1.
    setup_logging_level(LOGGING_INFO);
    LOG_INFO(piece());
    LOG_DEBUG(piece());
    EXPECT_EQ(1, formatted);
    rootLogger().setLevel(Poco::Message::PRIO_INFORMATION);
}

TEST_F(LoggingTest, NothingIsWrittenWithoutSetUp) {
    ::testing::internal::CaptureStderr();
    LOG_ERROR("not shown");
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

TEST_F(LoggingTest, LevelZeroChangesNothingAndLaterFileSetUpStandsAlone) {
    TempDir dir;
    setup_stderr_logging(LOGGING_OFF);
    // Had off attached a channel, the file set-up below would split to both and the line would
    // reach stderr too.
    EXPECT_EQ(nullptr, rootLogger().getChannel());
    setup_file_logging(LOGGING_DEBUG, (dir / "a.log").string());
    ::testing::internal::CaptureStderr();
    LOG_DEBUG("to the file");
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    closeChannels();
    EXPECT_NE(std::string::npos, readFile(dir / "a.log").find("[Debug] [] to the file"));
}

TEST_F(LoggingTest, LaterSetUpDecidesLevelForBothChannels) {
    TempDir dir;
    ::testing::internal::CaptureStderr();
    setup_stderr_logging(LOGGING_WARN);
    // The TRACE set here replaces the WARN of the call before, so the console shows the trace line
    // as well.
    setup_file_logging(LOGGING_TRACE, (dir / "b.log").string());
    LOG_TRACE("fine detail");
    const std::string console = ::testing::internal::GetCapturedStderr();
    closeChannels();
    const std::string file = readFile(dir / "b.log");
    // One line break means the statement reached the console once, not once for each set-up.
    EXPECT_EQ(1u, std::count(console.begin(), console.end(), '\n'));
    EXPECT_NE(std::string::npos, console.find("[Trace] [] fine detail"));
    EXPECT_NE(std::string::npos, file.find("[Trace] [] fine detail"));
}

TEST_F(LoggingTest, ErrorLevelAdmitsErrorsOnly) {
    ::testing::internal::CaptureStderr();
    setup_stderr_logging(LOGGING_ERROR);
    LOG_WARN("w");
    LOG_INFO("i");
    LOG_ERROR("e");
    const std::string console = ::testing::internal::GetCapturedStderr();
    // Matching from the closing bracket keeps letters elsewhere in the line, such as an i in a
    // priority name, from counting.
    EXPECT_EQ(std::string::npos, console.find("] w"));
    EXPECT_EQ(std::string::npos, console.find("] i"));
    EXPECT_NE(std::string::npos, console.find("[Error] [] e"));
}

TEST_F(LoggingTest, LineFormatAndSplitting) {
    ::testing::internal::CaptureStderr();
    setup_stderr_logging(LOGGING_INFO);
    // A line break ends a message, so this gives two lines, each with its own prefix. The next
    // text is line breaks alone and gives none, hence the count of 2.
    LOG_INFO("first\nsecond");
    LOG_INFO("\n\r");
    const std::string console = ::testing::internal::GetCapturedStderr();
    const boost::regex line(
        "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] \\[\\d+\\] \\[Information\\] \\[\\] "
        "(first|second)");
    std::istringstream lines(console);
    std::string l;
    int count = 0;
    while (std::getline(lines, l)) {
        EXPECT_TRUE(boost::regex_match(l, line)) << l;
        ++count;
    }
    EXPECT_EQ(2, count);
}

TEST_F(LoggingTest, TextIsOnlyFormattedWhenAdmitted) {
    setup_stderr_logging(LOGGING_ERROR);
    int formatted = 0;
    auto piece = [&formatted]() {
        ++formatted;
        return "x";
    };
    ::testing::internal::CaptureStderr();
    LOG_DEBUG(piece());
    LOG_ERROR(piece());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, formatted);
}

TEST(LoggingWords, MapsLevelWordsExactly) {
    _LoggingLevel level = LOGGING_OFF;
    EXPECT_TRUE(logging_level_from_word("trace", level));
    EXPECT_EQ(LOGGING_TRACE, level);
    EXPECT_TRUE(logging_level_from_word("error", level));
    EXPECT_EQ(LOGGING_ERROR, level);
    EXPECT_FALSE(logging_level_from_word("Debug", level));
    EXPECT_FALSE(logging_level_from_word("verbose", level));
}

TEST(WideLogText, ConvertsToUtf8AndSkipsNonCharacters) {
    EXPECT_EQ("abc", wstring_log_msg(L"abc"));
    // The three characters take two, three and four bytes. Where wchar_t has 16 bits, the last one
    // is a surrogate pair and tests the joining branch.
    EXPECT_EQ("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", wstring_log_msg(std::wstring(L"\u00e9\u20ac\U0001F600")));
    // 0xD800 is followed by b, not by a low surrogate, so it alone is dropped. With a 32-bit
    // wchar_t 0x110000 is skipped as too large; with 16 bits the cast leaves 0, which ends the
    // text. Both give "ab".
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ("ab", wstring_log_msg(bad));
    EXPECT_EQ("", wstring_log_msg(static_cast<const wchar_t*>(nullptr)));
}
