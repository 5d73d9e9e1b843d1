/*
 * Checks how ActionWorkFile reads an action's work from JSON and what it reports for bad input.
 * Each test but the missing-file one writes JSON text to a temporary file through WorkFile and
 * reads it back, often with withRequired supplying a valid type and detection id first. Failures
 * are compared by their exact text through errorFor or errorOf, or by exception type where the
 * JSON library's own exception comes through. The tables fix the defaults, the handling of null,
 * the accepted ranges and the error texts, so a change to one of these in the reader needs the
 * matching change here.
 */
#include "actions/ActionWork.hpp"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "TempDir.hpp"
#include "input/FileNames.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::action;
using zelvor::common::LOGGING_DEBUG;
using zelvor::common::LOGGING_ERROR;
using zelvor::common::LOGGING_INFO;
using zelvor::common::LOGGING_OFF;
using zelvor::common::LOGGING_TRACE;
using zelvor::common::LOGGING_WARN;
using zelvor::testing::errorOf;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

// A work file with the given JSON text in a directory of its own.
class WorkFile {
public:
    // _path is built from _dir, which works because members are initialised in the order they are
    // declared, _dir first.
    explicit WorkFile(const std::string& json) : _path(_dir / "work.json") {
        writeFile(_path, json);
    }
    std::string path() const { return _path.string(); }
    // The ActionWorkFile constructor does the reading, so each call parses the file again and
    // throws here if the content is bad.
    ActionWorkFile read() const { return ActionWorkFile(path()); }

private:
    // Must stay declared before _path, whose initialiser uses it.
    TempDir _dir;
    fs::path _path;
};

// Gives the text of the exception that reading the JSON throws, or "no error" when the read
// succeeds. The file stays in place during the read because work lives until the function returns.
std::string errorFor(const std::string& json) {
    const WorkFile work(json);
    return errorOf([&] { work.read(); });
}

// The required keys, then the rest.
std::string withRequired(const std::string& rest) {
    // The comma is added only when something follows, as a trailing one would not be valid JSON.
    // For example, "files":[] becomes {"type":"yara","detection_id":7,"files":[]}, while an empty
    // rest gives just the two required keys.
    return "{\"type\":\"yara\",\"detection_id\":7" + (rest.empty() ? "" : "," + rest) + "}";
}

// A null list becomes a one-element marker instead of an empty vector, so a missing list cannot
// pass for an empty one in a comparison.
std::vector<std::string> namesOf(const ActionWork::Names::Ptr& names) {
    return names ? std::vector<std::string>(names->begin(), names->end())
                 : std::vector<std::string>{"<none>"};
}

}  // namespace

TEST(ActionWorkFile, OnlyTypeAndIdGiveTheDefaults) {
    // The temporary WorkFile is destroyed at the end of this statement, so the checks below also
    // require the getters to answer from what the constructor read, without going back to the
    // file.
    const ActionWorkFile work = WorkFile("{\"type\":\"YARA\",\"detection_id\":5}").read();
    // The type is matched without regard to case: "YARA" here, "Yara" and "yara" in other tests.
    // Log levels are stricter, as "DEBUG" is an error.
    EXPECT_EQ(ActionWorkType_Yara, work.type());
    EXPECT_EQ(5u, work.detectionId());
    // Missing lists and a missing target are no error when reading. They stay null, and it is
    // YaraActionHandler that refuses to run without them.
    EXPECT_FALSE(work.files());
    EXPECT_FALSE(work.rules());
    EXPECT_FALSE(work.yaraTarget());
    EXPECT_EQ(LOGGING_OFF, work.logLevel());
    EXPECT_EQ(600u, work.maxRunTimeSecs());
    // Deleting is the default, so work that leaves the key out has its listed rule files removed.
    // Only an explicit false keeps them.
    EXPECT_TRUE(work.deleteFiles());
}

TEST(ActionWorkFile, EveryKeyGiven) {
    // The id is the largest a uint32_t holds, given as a string; one more is refused in
    // ErrorsOfTheKeys. The key "other" is unknown to the reader and must be ignored.
    const ActionWorkFile work =
        WorkFile(
            "{\"type\":\"Yara\",\"detection_id\":\"4294967295\",\"files\":[\"a.yar\",\"my "
            "rules.yar\"],\"rules\":[\"r1\",\"r 2\",\"r\\n3\"],\"loglevel\":\"trace\","
            "\"yara_target\":{\"path\":{\"name\":\"/srv/data\"}},\"max_run_secs\":30,"
            "\"delete_files\":false,\"other\":[1,2]}")
            .read();
    EXPECT_EQ(4294967295u, work.detectionId());
    EXPECT_EQ((std::vector<std::string>{"a.yar", "my rules.yar"}), namesOf(work.files()));
    // The JSON escape turns into a real line feed in the third rule name. Rule names are not held
    // to the plain-name rule of file names, so code that writes them into line-based output has to
    // format them first.
    EXPECT_EQ((std::vector<std::string>{"r1", "r 2", "r\n3"}), namesOf(work.rules()));
    EXPECT_EQ(LOGGING_TRACE, work.logLevel());
    // ASSERT and not EXPECT, because the next lines dereference the pointer.
    ASSERT_TRUE(work.yaraTarget());
    EXPECT_TRUE(work.yaraTarget()->isPath());
    EXPECT_EQ("/srv/data", work.yaraTarget()->path_name());
    EXPECT_FALSE(work.yaraTarget()->isLiveFiles());
    EXPECT_EQ(30u, work.maxRunTimeSecs());
    EXPECT_FALSE(work.deleteFiles());
}

// Each case adds its text to the required keys and checks the object read from it. The checks are
// functions because the cases look at different getters.
TEST(ActionWorkFile, ValuesOfTheKeys) {
    const struct {
        const char* rest;
        std::function<void(const ActionWorkFile&)> check;
    } cases[] = {
        // Null counts as absent for the optional keys.
        {"\"files\":null,\"rules\":null,\"loglevel\":null,\"yara_target\":null,"
         "\"max_run_secs\":null,\"delete_files\":null",
         [](const ActionWorkFile& w) {
             // The same values as when the keys are missing altogether, as in
             // OnlyTypeAndIdGiveTheDefaults.
             EXPECT_FALSE(w.files());
             EXPECT_FALSE(w.rules());
             EXPECT_EQ(LOGGING_OFF, w.logLevel());
             EXPECT_FALSE(w.yaraTarget());
             EXPECT_EQ(600u, w.maxRunTimeSecs());
             EXPECT_TRUE(w.deleteFiles());
         }},
        // An empty list is a list.
        {"\"files\":[],\"rules\":[]",
         [](const ActionWorkFile& w) {
             // A failed ASSERT returns from this lambda only, so the remaining cases still run.
             ASSERT_TRUE(w.files());
             EXPECT_TRUE(w.files()->empty());
             ASSERT_TRUE(w.rules());
             EXPECT_TRUE(w.rules()->empty());
         }},
        {"\"max_run_secs\":0",
         [](const ActionWorkFile& w) { EXPECT_EQ(600u, w.maxRunTimeSecs()); }},
        {"\"max_run_secs\":\"45\"",
         [](const ActionWorkFile& w) { EXPECT_EQ(45u, w.maxRunTimeSecs()); }},
        {"\"loglevel\":\"error\"",
         [](const ActionWorkFile& w) { EXPECT_EQ(LOGGING_ERROR, w.logLevel()); }},
        {"\"loglevel\":\"warn\"",
         [](const ActionWorkFile& w) { EXPECT_EQ(LOGGING_WARN, w.logLevel()); }},
        {"\"loglevel\":\"info\"",
         [](const ActionWorkFile& w) { EXPECT_EQ(LOGGING_INFO, w.logLevel()); }},
        {"\"loglevel\":\"debug\"",
         [](const ActionWorkFile& w) { EXPECT_EQ(LOGGING_DEBUG, w.logLevel()); }},
        {"\"delete_files\":true", [](const ActionWorkFile& w) { EXPECT_TRUE(w.deleteFiles()); }},
        // An empty target is neither a path nor the live files.
        {"\"yara_target\":{}",
         [](const ActionWorkFile& w) {
             ASSERT_TRUE(w.yaraTarget());
             EXPECT_FALSE(w.yaraTarget()->isPath());
             EXPECT_FALSE(w.yaraTarget()->isLiveFiles());
         }},
        // Any value but null asks for the live files, false too.
        {"\"yara_target\":{\"live_files\":false}",
         [](const ActionWorkFile& w) { EXPECT_TRUE(w.yaraTarget()->isLiveFiles()); }},
        {"\"yara_target\":{\"live_files\":null,\"path\":{\"name\":null}}",
         [](const ActionWorkFile& w) {
             EXPECT_FALSE(w.yaraTarget()->isLiveFiles());
             EXPECT_FALSE(w.yaraTarget()->isPath());
         }},
        {"\"yara_target\":{\"live_files\":1,\"path\":{\"name\":\"/tmp\"}}",
         [](const ActionWorkFile& w) {
             // Both kinds of target can be set at once. YaraActionHandler asks isLiveFiles()
             // first, so the live files win over the path there.
             EXPECT_TRUE(w.yaraTarget()->isLiveFiles());
             EXPECT_EQ("/tmp", w.yaraTarget()->path_name());
         }},
        {"\"yara_target\":{\"path\":{}}",
         [](const ActionWorkFile& w) { EXPECT_FALSE(w.yaraTarget()->isPath()); }},
    };
    for (const auto& c : cases) {
        // Adds the case's JSON to a failure message, since the failing line inside a lambda does
        // not show which input was read.
        SCOPED_TRACE(c.rest);
        const WorkFile file(withRequired(c.rest));
        // The read happens inside errorOf, so an unexpected exception fails this one case with its
        // text and does not end the whole test.
        const std::string error = errorOf([&] { c.check(file.read()); });
        EXPECT_EQ("no error", error);
    }
}

// Each case gives a whole document and the exact error expected; an empty error stands for a parse
// failure. 4294967296 is 2^32, one above the uint32_t range, and must be refused, not wrapped to
// 0. The cases with several bad keys fix the reading order: type, then detection id, then files,
// and log level before max run seconds before the delete flag.
TEST(ActionWorkFile, ErrorsOfTheKeys) {
    const struct {
        std::string json;
        std::string error;
    } cases[] = {
        {"{\"detection_id\":5}", "Expected work to give a type"},
        {"{\"type\":null,\"detection_id\":5}", "Invalid action type specified"},
        {"{\"type\":\"openioc\",\"detection_id\":5}", "Invalid action type specified"},
        {"{\"type\":[\"yara\"],\"detection_id\":5}", "Invalid action type specified"},
        {"{\"type\":\"yara\"}", "Expected work to give a detection id"},
        {"{\"type\":\"yara\",\"detection_id\":null}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":\"abc\"}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":-1}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":\"-1\"}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":4294967296}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":{}}", "Invalid detection id specified"},
        // 0 names no action, and only a whole number names one.
        {"{\"type\":\"yara\",\"detection_id\":0}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":\"0\"}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":true}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":6002.5}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":6e3}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":\"+5\"}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":\" 5\"}", "Invalid detection id specified"},
        {"{\"type\":\"yara\",\"detection_id\":\"5.0\"}", "Invalid detection id specified"},
        {withRequired("\"files\":\"a.yar\""), "Invalid file list specified"},
        {withRequired("\"files\":{}"), "Invalid file list specified"},
        {withRequired("\"rules\":\"r\""), "Invalid rule list specified"},
        {withRequired("\"loglevel\":\"DEBUG\""), "Unknown log level: DEBUG"},
        {withRequired("\"loglevel\":\"verbose\""), "Unknown log level: verbose"},
        {withRequired("\"max_run_secs\":-5"), "Invalid max run specified"},
        {withRequired("\"max_run_secs\":\"soon\""), "Invalid max run specified"},
        {withRequired("\"max_run_secs\":[1]"), "Invalid max run specified"},
        {withRequired("\"delete_files\":[true]"), "Invalid delete files flag specified"},
        {withRequired("\"delete_files\":{}"), "Invalid delete files flag specified"},
        {withRequired("\"loglevel\":[\"info\"]"), "Invalid log level specified"},
        {withRequired("\"yara_target\":{\"path\":{\"name\":[\"/\"]}}"),
         "Illegal path name specified"},
        {"{\"type\":{\"yara\":1},\"detection_id\":5}", "Invalid action type specified"},
        // The first bad key in reading order is the one reported.
        {"{\"type\":\"x\",\"files\":1}", "Invalid action type specified"},
        {"{\"type\":\"yara\",\"detection_id\":\"x\",\"files\":1,\"rules\":1}",
         "Invalid detection id specified"},
        {withRequired("\"delete_files\":[],\"max_run_secs\":\"x\",\"rules\":1,\"files\":1"),
         "Invalid file list specified"},
        {withRequired("\"delete_files\":[],\"max_run_secs\":\"x\",\"loglevel\":\"x\""),
         "Unknown log level: x"},
        {withRequired("\"delete_files\":[],\"max_run_secs\":\"x\""), "Invalid max run specified"},
        {"not json", ""},
        {"[1,2]", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string error = errorFor(c.json);
        // Documents that do not parse, or that hold an array where an object is needed, share one
        // prefix followed by the library's text.
        if (c.error.empty()) {
            // Poco words its parse errors its own way.
            EXPECT_EQ(0u, error.find("Failed to parse work file. Error="))
                << c.json << ": " << error;
            // The message must be longer than the prefix, so that the parser's own reason is not
            // lost.
            EXPECT_LT(std::string("Failed to parse work file. Error=").size(), error.size())
                << c.json;
        } else {
            EXPECT_EQ(c.error, error) << c.json;
        }
    }
}

// These two shapes are not turned into one of the reader's own messages. Code that reads a work
// file therefore has to be ready for Poco::Exception, which derives from std::exception, besides
// the project's exceptions.
TEST(ActionWorkFile, TargetsThatAreNoObjectsFailWithTheLibrarysError) {
    for (const char* rest :
         {"\"yara_target\":\"/tmp\"", "\"yara_target\":{\"path\":\"/tmp\"}"}) {
        const WorkFile work(withRequired(rest));
        EXPECT_THROW(work.read(), Poco::Exception) << rest;
    }
}

// Uses the constructor directly because WorkFile would create the file. A missing file gets its
// own message with the full path, not the parse-failure prefix.
TEST(ActionWorkFile, MissingFile) {
    TempDir dir;
    const std::string path = (dir / "absent.json").string();
    EXPECT_EQ("No such file: " + path, errorOf([&] { ActionWorkFile work(path); }));
}

TEST(ActionWorkFile, LogsWhatItFinds) {
    // Has to exist before the read, because the lines are logged while the constructor runs.
    LogCapture log;
    // The object read is dropped at once: only the logging of the read matters. The id 7 expected
    // below comes from withRequired, and the false flag is logged as 0.
    WorkFile(withRequired(
                 "\"files\":[\"f.yar\"],\"rules\":[\"r\"],\"loglevel\":\"info\",\"yara_target\":"
                 "{\"path\":{\"name\":\"/x\"}},\"max_run_secs\":9,\"delete_files\":false"))
        .read();
    for (const char* text :
         {"Action Type: yara", "Detection Id: 7", "Found file: f.yar", "Found rule: r",
          "File Log Level: info", "work has yara target", "yara target has path",
          "yara target path has a name", "Max Run Secs: 9", "Delete files: 0"}) {
        EXPECT_TRUE(log.contains(text)) << text;
    }
}

// Rule-file names are joined to the start and action directories and written
// between double quotes into the top rule file: only plain names pass.
TEST(ActionWorkFile, FileNames) {
    // The name with a zero byte is built with an explicit length of 7, because a std::string made
    // from the literal alone would stop after the "a". The accepted name with bytes above 0x7f
    // shows that UTF-8 names count as plain.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"rules.yar", true},   {"my rules.yar", true},
        {".hidden.yar", true}, {"r\xc3\xa9gles.yar", true},
        {"../x", false},       {"/etc/passwd", false},
        {"a/b", false},        {"..", false},
        {".", false},          {"", false},
        {"a\"b.yar", false},   {"a\nb.yar", false},
        {"a\rb.yar", false},   {std::string("a\0b.yar", 7), false},
        {"a\x7f.yar", false},  {"a\\b.yar", false},
        {"..\\x", false},      {"C:\\x.yar", false},
    };
    for (const auto& c : cases) {
        // Tests the predicate by itself first; the second check, through a work file, shows that
        // the reader applies it to the list.
        EXPECT_EQ(c.accepted, zelvor::indiscan::sensor::isPlainFileName(c.name)) << c.name;
        // As JSON: every byte below 0x20 and the quote escaped.
        std::string escaped;
        for (char ch : c.name) {
            char buffer[8];
            // The cast matters where char is signed: without it a byte such as 0xc3 would be
            // negative, count as below 0x20 and be escaped.
            if (static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\') {
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(ch));
                escaped += buffer;
            } else {
                // Bytes from 0x80 up go in unchanged, so a UTF-8 name stays UTF-8 in the JSON.
                escaped += ch;
            }
        }
        // A valid name comes first, so the case also shows that every element is checked and that
        // one bad name refuses the whole list.
        const std::string error =
            errorFor(withRequired("\"files\":[\"ok.yar\",\"" + escaped + "\"]"));
        EXPECT_EQ(c.accepted ? "no error" : "Invalid file list specified", error) << c.name;
    }
    // Plain names, but the action's own files: the action would compile its
    // record or remove its lock.
    for (const char* own :
         {"progress.json", ".lock", "top.vantro.yara", "PROGRESS.JSON", ".Lock"}) {
        // The differently cased spellings are refused too, because on a file system that ignores
        // case they name the same files.
        EXPECT_EQ("Invalid file list specified",
                  errorFor(withRequired(std::string("\"files\":[\"ok.yar\",\"") + own + "\"]")))
            << own;
    }
}

// Null in place of the whole list counts as absent, but null as an element is an error, and it
// arrives as the library's exception, not as "Invalid rule list specified".
TEST(ActionWorkFile, ElementsThatAreNoTextFailWithTheLibrarysError) {
    const WorkFile work(withRequired("\"rules\":[null]"));
    EXPECT_THROW(work.read(), Poco::Exception);
}
