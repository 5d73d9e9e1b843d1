/*
 * Checks template filling against real files in a temporary directory, and the character check on
 * its own. Most filling cases go through filled, which returns what the stream form wrote; the
 * file form is called directly where the output file itself matters. Error cases compare the whole
 * message, so rewording one in BootstrapperScript breaks them.
 */
#include "background/BootstrapperScript.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <sstream>

#include "ErrorOf.hpp"
#include "FifoReader.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using zelvor::indiscan::sensor::BootstrapperScript;
using zelvor::testing::errorOf;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// The bars belong to the keys: placeholders are searched for literally, with no syntax of their
// own.
BootstrapperScript::Replacements::Ptr questionTexts(const std::string& input,
                                                    const std::string& features) {
    const BootstrapperScript::Replacements::Ptr texts =
        boost::make_shared<BootstrapperScript::Replacements>();
    (*texts)["||input||"] = input;
    (*texts)["||features||"] = features;
    return texts;
}

// An exception from replace passes through, which lets the error cases wrap this call in errorOf.
std::string filled(const fs::path& path, const BootstrapperScript::Replacements::Ptr& texts) {
    std::ostringstream out;
    BootstrapperScript(path.string()).replace(texts, out);
    return out.str();
}

}  // namespace

TEST(BootstrapperScript, FillsEachLineInOnePass) {
    TempDir dir;
    // In the adjacent case ||input|| ends at 9, just where ||features|| starts; that match is not
    // behind the position, so it is kept and nothing is written between the two values.
    const struct {
        const char* name;
        std::string templateText;
        std::string input;
        std::string expected;
    } cases[] = {
        {"both placeholders", "i='||input||'\nf='||features||'\n", "IN", "i='IN'\nf='FE'\n"},
        {"twice in a line", "||input||-||input||\n", "ab", "ab-ab\n"},
        {"line without placeholders", "echo plain | tr a b\n", "x", "echo plain | tr a b\n"},
        {"carriage return kept", "a=||input||\r\nb\r\n", "v", "a=v\r\nb\r\n"},
        {"last line gets a line feed", "one\n||input||", "v", "one\nv\n"},
        {"empty lines kept", "\n\n||input||\n\n", "v", "\n\nv\n\n"},
        {"empty template", "", "v", ""},
        {"adjacent", "||input||||features||", "v", "vFE\n"},
        {"broken placeholder", "|input|| ||input ||features|", "v",
         "|input|| ||input ||features|\n"},
        // What is put in is never searched again.
        {"value holding a placeholder", "x=||input||\n", "||features||", "x=||features||\n"},
        {"value holding itself", "x=||input||\n", "||input||", "x=||input||\n"},
    };
    // Each case rewrites the same template file, and the features value is FE throughout.
    for (const auto& c : cases) {
        const fs::path path = dir / "template.sh";
        writeFile(path, c.templateText);
        EXPECT_EQ(c.expected, filled(path, questionTexts(c.input, "FE"))) << c.name;
    }
}

TEST(BootstrapperScript, LongerPlaceholderWinsWhereTwoStartTogether) {
    TempDir dir;
    writeFile(dir / "t", "||a|| ||a||b||\n");
    const BootstrapperScript::Replacements::Ptr texts =
        boost::make_shared<BootstrapperScript::Replacements>();
    (*texts)["||a||"] = "short";
    (*texts)["||a||b||"] = "long";
    (*texts)[""] = "never";
    // ||a|| is replaced at 0, then both placeholders match at 6 and the one of 8 characters beats
    // the one of 5. If the empty key were not skipped, this call would loop without end instead of
    // failing the comparison.
    EXPECT_EQ("short long\n", filled(dir / "t", texts));
}

TEST(BootstrapperScript, WritesTheFilledScriptToAFile) {
    TempDir dir;
    // The template has no final line feed, so the file form is also checked for adding one and for
    // keeping the carriage return.
    writeFile(dir / "template.sh", "run '||input||'\r\nend");
    // The expected script has 13 bytes, so anything left of these 1000 would show in the
    // comparison.
    writeFile(dir / "out.sh", std::string(1000, 'x'));  // truncated, not overwritten in part
    BootstrapperScript((dir / "template.sh").string())
        .replace(questionTexts("Q", ""), (dir / "out.sh").string());
    EXPECT_EQ("run 'Q'\r\nend\n", readFile(dir / "out.sh"));
}

TEST(BootstrapperScript, MissingTemplateIsAnErrorAndWritesNothing) {
    TempDir dir;
    const std::string missing = (dir / "missing.sh").string();
    EXPECT_EQ("No such bootstrapper script : " + missing,
              errorOf([&] { filled(missing, questionTexts("", "")); }));
    // The file form fails while filling, before it opens its output, which is why out.sh must not
    // exist afterwards.
    EXPECT_EQ("No such bootstrapper script : " + missing, errorOf([&] {
                  BootstrapperScript(missing).replace(questionTexts("", ""),
                                                      (dir / "out.sh").string());
              }));
    EXPECT_FALSE(fs::exists(dir / "out.sh"));
    // A directory passes the existence check and fails the one for a regular file, hence the other
    // message.
    EXPECT_EQ("Unable to read bootstrapper script : " + dir.str(),
              errorOf([&] { filled(dir.path(), questionTexts("", "")); }));
}

TEST(BootstrapperScript, FifoInPlaceOfTheTemplateIsRefusedWithoutWaiting) {
    TempDir dir;
    const fs::path fifo = dir / "template.sh";
    // The owner may read and write the FIFO, so the refusal comes from its type and not from its
    // permissions.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string error;
    EXPECT_TRUE(zelvor::testing::endsWithoutAWriter(
        fifo, [&] { error = errorOf([&] { filled(fifo, questionTexts("", "")); }); }));
    EXPECT_EQ("Unable to read bootstrapper script : " + fifo.string(), error);
}

TEST(BootstrapperScript, PlainTextIsWhatTheAgentEncodes) {
    // As the agent sends them: percent-encoded base64 and feature records,
    // look-back values with blanks, logging prefixes with a colon.
    for (const std::string text : {"", "YWJjZDEyMzQwMTAwMDAzbjJ4Lnk%3D", "aW9j+/=",
                                   "F0011H003%202hL011D:mylogfile", "H003 2h", "a-b_c.d~e"}) {
        EXPECT_TRUE(BootstrapperScript::isPlainText(text)) << text;
    }
    // Each character is appended to a plain prefix, so the last byte alone decides the result and
    // the scan has to reach it.
    for (const std::string bad :
         {"'", "\"", "$", "`", "\\", "\n", "\r", "\t", ";", "&", "|", "<",    ">",    "(",   ")",
          "*", "?",  "!", "#", "{",  "}",  "[",  "]",  ",", "@", "^", "\x7f", "\x80", "\xff"}) {
        EXPECT_FALSE(BootstrapperScript::isPlainText("F0011" + bad)) << bad;
    }
    // The length is given because a string built from the literal alone would end at the null byte
    // and leave the plain text "a".
    EXPECT_FALSE(BootstrapperScript::isPlainText(std::string("a\0b", 3)));
}
