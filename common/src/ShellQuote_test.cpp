/*
 * Checks shell_quote twice: against expected strings, then by having a shell started through
 * Subprocess print the quoted text back.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "ShellQuote.hpp"
#include "Subprocess.hpp"
#include "TempDir.hpp"

using namespace zelvor::common;

TEST(ShellQuote, QuotesAsOneWord) {
    EXPECT_EQ("''", shell_quote(""));
    EXPECT_EQ("'a b'", shell_quote("a b"));
    EXPECT_EQ("'it'\\''s'", shell_quote("it's"));
    EXPECT_EQ("''\\'''\\'''", shell_quote("''"));
}

TEST(ShellQuote, BashReadsBackExactlyTheText) {
    zelvor::testing::TempDir dir;
    // Puts the captures under dir; the destructor restores "." even when ASSERT_TRUE returns
    // early, and runs before dir's.
    struct DefaultDirectory {
        explicit DefaultDirectory(const std::string& d) { TempFile::setDefaultDirectory(d); }
        ~DefaultDirectory() { TempFile::setDefaultDirectory("."); }
    } captureFilesIn(dir.str());
    const std::string texts[] = {
        "plain",       "two words",  "it's",        "$(touch pwned)",
        "`id`",        "\"quoted\"", "back\\slash", "*",
        "line\nbreak", "-n",         "a;b|c&d>e<f", "$HOME ~ !x",
        "'",           "",           "\t\x01\xff",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // printf reuses its format for extra arguments, so "two words" split in two would print a
        // second |.
        Subprocess child("printf %s " + shell_quote(text) + "; printf '|%s' " + shell_quote(text),
                         true, true, true);
        ASSERT_TRUE(child.wait(30, true, true, 64));
        EXPECT_EQ(text + "|" + text, child.stdOut());
        EXPECT_EQ("", child.stdErr());
    }
    // Would appear in the working directory if $(touch pwned) had been run.
    EXPECT_FALSE(boost::filesystem::exists("pwned"));
}
