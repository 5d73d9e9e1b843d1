// Sarvik as a program: each test runs the built program in an installation
// tree of its own, as the agent runs it.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "InstallationTree.hpp"
#include "TestInstallation.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace fs = boost::filesystem;
using zelvor::indiscan::sensor::NotYetImplementedOpenIocHandler;
using zelvor::testing::InstallationTree;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::readFile;
using zelvor::testing::setAge;
using zelvor::testing::writeFile;

namespace {

// Written out by hand and not built from the program's constants, so a changed wording shows up as
// a failure. The version and the limit of 180 therefore have to be updated here when kVersion or
// kMaxSelfKillSeconds changes.
std::string usageBlock(const std::string& message) {
    return "Zelvor Indiscan sensor utility version 2.5.2.36\n"
           "\n"
           "Usage Error: " +
           message +
           "\n"
           "\n"
           "Usage: Sarvik [options]\n"
           "   [--help]: Show Usage\n"
           "   [--version] show version and exit\n"
           "   [--background]: Indicate this is running in the background, not in the normal "
           "inline sensor path\n"
           "   [--self-kill]: Maximum execution time of all indicators. This tool will still exit "
           "0 on completion, but \n"
           "       each indicator will also contain an error/message. This value may not exceed "
           "180.\n"
           "   [--loglevel] Enable and set logging (via stderr) to level: "
           "error,warn,info,debug,trace\n"
           "   command: The type of evaluation to perform.\n";
}

// The texts between "Usage Error: " and the end of that line.
std::string usageMessage(const ProgramResult& result) {
    const std::string prefix = "Usage Error: ";
    const size_t at = result.err.find(prefix);
    if (at == std::string::npos) {
        // This marker is not empty, so it passes the emptiness check in UsageErrors. The
        // comparison of the whole block that follows is what fails.
        return "<no usage block>";
    }
    const size_t start = at + prefix.size();
    // find counts from the beginning of the text, so start is subtracted to get a length. For
    // "Help requested" the label is at 49, start is 62 and the line break is at 76, which gives 14
    // characters.
    return result.err.substr(start, result.err.find('\n', start) - start);
}

// Shared by the tests and const: a test that needs a feature pushes it onto a copy.
const QuestionSpec kQuestion{{{"aaaaaaaa", {{'n', '2', "evil.sh"}}}}, {}};

}  // namespace

TEST(SarvikCommandLine, HelpAndVersion) {
    InstallationTree tree;
    const ProgramResult help = tree.runSarvik({"--help"});
    EXPECT_EQ(1, help.exitStatus);
    EXPECT_EQ("", help.out);
    EXPECT_EQ(usageBlock("Help requested"), help.err);

    // The version is printed even with a command that lacks its work file, because run() throws
    // before it builds any command. Standard error stays empty even at trace level.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 {"sensor", "--version"},
                                                 {"--loglevel", "trace", "--version"}}) {
        const ProgramResult version = tree.runSarvik(args);
        EXPECT_EQ(0, version.exitStatus) << args[0];
        EXPECT_EQ("2.5.2.36\n", version.out);
        EXPECT_EQ("", version.err);
    }
}

TEST(SarvikCommandLine, UsageErrors) {
    InstallationTree tree;
    const std::string library = "";  // the command-line library's own text
    // An id of 0 is refused like a missing one, since 0 is also the value of an option that was
    // not given. The negative numbers are joined with "=", so the parser can't take them for
    // options of their own.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--help", "--version"}, "Help requested"},
        {{"--loglevel", "verbose", "--version"}, "Unknown log level: verbose"},
        {{"--loglevel", "Debug", "--version"}, "Unknown log level: Debug"},
        {{}, "command is required"},
        {{"--background"}, "command is required"},
        {{"scan"}, "Unsupported command specified"},
        {{"sensor"}, "work file is required"},
        {{"sensor", "--work-file", "missing.xml"}, "No such file: missing.xml"},
        {{"action"}, "work file is required"},
        {{"action-progress"}, "id is required"},
        {{"action-progress", "--id", "0"}, "id is required"},
        {{"sensor", "action"}, library},
        {{"--bogus", "sensor"}, library},
        {{"sensor", "--self-kill", "abc"}, library},
        {{"sensor", "--self-kill=-5"}, library},
        {{"sensor", "--self-kill", "99999999999"}, library},
        {{"action-progress", "--id=-1"}, library},
        {{"sensor", "--loglevel"}, library},
    };
    for (const auto& c : cases) {
        const ProgramResult r = tree.runSarvik(c.args);
        // The case without arguments has no first element to name it by.
        const std::string label = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(1, r.exitStatus) << label;
        EXPECT_EQ("", r.out) << label;
        const std::string message = usageMessage(r);
        // For texts of the library only the frame is fixed. The message is read back from the
        // output and the block built around it must equal all of standard error, so nothing may
        // stand before or after it.
        if (c.message.empty()) {
            EXPECT_FALSE(message.empty()) << label;
            EXPECT_EQ(usageBlock(message), r.err) << label;
        } else {
            EXPECT_EQ(usageBlock(c.message), r.err) << label;
        }
    }
}

// Two log lines serve as probes, one written at debug level and one at information level. A level
// lets through its own lines and the more severe ones, so "info" shows the second probe but not
// the first.
TEST(SarvikCommandLine, LogLevelsChooseWhatReachesStandardError) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    const std::string debugText = "Will use work defined in: ";
    const std::string infoText = "Global temp directory (default) is now: ";
    const struct {
        std::vector<std::string> level;
        bool debug;
        bool info;
    } cases[] = {
        {{}, false, false},
        {{"--loglevel", "error"}, false, false},
        {{"--loglevel", "warn"}, false, false},
        {{"--loglevel", "info"}, false, true},
        {{"--loglevel", "debug"}, true, true},
        {{"--loglevel", "trace"}, true, true},
    };
    for (const auto& c : cases) {
        const ProgramResult r = tree.runSensor("EventLogItem", kQuestion, c.level);
        const std::string label = c.level.empty() ? "off" : c.level[1];
        EXPECT_EQ(0, r.exitStatus) << label;
        // Comparing two booleans makes a line that should be absent fail the test just like a
        // missing one. The severity tag is part of the search, so the same text logged at another
        // level does not count.
        EXPECT_EQ(c.debug, r.err.find("] [Debug] [] " + debugText) != std::string::npos) << label;
        EXPECT_EQ(c.info, r.err.find("] [Information] [] " + infoText) != std::string::npos)
            << label;
        // With logging off, standard error must be entirely empty, not merely without the two
        // probes.
        if (c.level.empty()) {
            EXPECT_EQ("", r.err);
        }
    }
}

// Document types are looked up whatever their case.
TEST(SarvikSensor, DocumentTypesAreFoundWhateverTheirCase) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    // The answer spells the type RegistryItem each time, whichever spelling was asked for.
    for (const char* asked : {"RegistryItem", "registryitem", "REGISTRYITEM"}) {
        // Written anew in each round, because the run before has removed its work file.
        const fs::path work = tree.writeWorkFile(asked, kQuestion);
        // The agent names the work file relative to the installation directory.
        const ProgramResult r = tree.runSarvik({"sensor", "--work-file", work.filename().string()});
        EXPECT_EQ(0, r.exitStatus) << asked;
        EXPECT_EQ("_E():RegistryItem should not have been invoked by wrapper script for this platform\n",
                  r.out)
            << asked;
        EXPECT_FALSE(fs::exists(work)) << asked;
    }
}

// An input that can't be read is an answer, not a failure of the program: the status is 0 and the
// error comes as a result line. Errors of the work file itself end with status 1, as
// WorkFileErrorsAreInternalErrors shows.
TEST(SarvikSensor, MalformedIndicatorsGiveOneErrorLine) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    const fs::path work = tree.writeWorkFile("ProcessItem", "%%%", "");
    const ProgramResult r = tree.runSarvik({"sensor", "--work-file", work.string()});
    EXPECT_EQ(0, r.exitStatus);
    // Finding the text at position 0 means that the output starts with it. Only this start and the
    // single line break are fixed, so the wording of the error may change.
    EXPECT_EQ(0u, r.out.find("_E():")) << r.out;
    EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
    EXPECT_FALSE(fs::exists(work));
}

// Plants a cache entry by hand and expects its lines as the answer. It works only if the test
// arrives at the same file name and digest as the program; otherwise the entry is passed over and
// the question is evaluated.
TEST(SarvikSensor, CachedLinesAnswerTheQuestion) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    QuestionSpec question = kQuestion;
    // The value is the front part of the entry's file name, "run1" followed by the work hash. It
    // has to be added before the hash and the digest are computed, since the features go into
    // both.
    question.features.push_back({'C', "run1"});
    const NotYetImplementedOpenIocHandler processItem("ProcessItem");
    const std::string hash =
        processItem.generateWorkHash(question.workFeatures(), question.workInput());
    const std::string digest =
        processItem.generateWorkDigest(question.workFeatures(), question.workInput());
    // The first line must be the digest of this very question, or the lookup treats the entry as
    // absent.
    writeFile(tree.cache() / ("run1" + hash),
              "digest:" + digest + "\n_H(aaaaaaaa):ProcessItem: 42\n_W(bbbbbbbb):slow\n");
    const ProgramResult r = tree.runSensor("ProcessItem", question);
    EXPECT_EQ(0, r.exitStatus);
    // The digest line is used up by the lookup and is not part of the answer.
    EXPECT_EQ("_H(aaaaaaaa):ProcessItem: 42\n_W(bbbbbbbb):slow\n", r.out);
}

namespace {

// Adds opening tags only and closes none: two levels give <work><a><a>.
std::string deeplyNested(int levels) {
    std::string xml = "<work>";
    for (int i = 0; i < levels; ++i) {
        xml += "<a>";
    }
    return xml;
}

}  // namespace

// Each of these ends with status 1 and one line on standard output, and the work file is removed
// all the same.
TEST(SarvikSensor, WorkFileErrorsAreInternalErrors) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    const std::string input = kQuestion.workInput();
    // deeplyNested begins with "<work>", six characters long. The last case cuts them off with
    // substr(6) because its own text has already opened the root.
    const struct {
        const char* name;
        std::string xml;
        std::string error;  // empty: the invalid work item error
    } cases[] = {
        {"unknown type",
         "<work><document_type>Nope</document_type><input>" + input +
             "</input><features></features></work>",
         "'Nope' is not implemented"},
        {"multi-line type",
         "<work><document_type>Odd\r\nType</document_type><input/><features/></work>",
         "'Odd%0D%0AType' is not implemented"},
        {"no features", "<work><document_type>FileItem</document_type><input/></work>", ""},
        {"no input", "<work><document_type>FileItem</document_type><features/></work>", ""},
        {"no type", "<work><input/><features/></work>", ""},
        {"other root", "<job><document_type>FileItem</document_type><input/><features/></job>", ""},
        {"not XML", "FileItem", ""},
        // Would exhaust the XML reader's stack: refused before it reads.
        {"deeply nested", deeplyNested(100000), ""},
        // The quote is part of the element name, not a value hiding the rest.
        {"a quote in a name", "<work><x'>" + deeplyNested(40000).substr(6) + "'", ""},
    };
    for (const auto& c : cases) {
        const fs::path work = tree.writeRawWorkFile(c.xml);
        const ProgramResult r = tree.runSarvik({"sensor", "--work-file", work.string()});
        // Put together here and not in the table, because the message names the work file, whose
        // path is known only once the file is written.
        const std::string error =
            c.error.empty() ? "Invalid work item decalred in: " + work.string() : c.error;
        EXPECT_EQ(1, r.exitStatus) << c.name;
        // The line break inside the multi-line type comes out as %0D%0A, which keeps the error on
        // one line.
        EXPECT_EQ("Internal Error: " + error + "\n", r.out) << c.name;
        EXPECT_FALSE(fs::exists(work)) << c.name;
    }
}

TEST(SarvikSensor, MissingInstallationDirectory) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    const fs::path work = tree.writeWorkFile("ProcessItem", kQuestion);
    ProgramOptions options;
    // Points the program to a directory that does not exist, while the work file lies in the real
    // tree and is named by its path.
    options.env["ZELVOR_TEST_CLIENT_DIR"] = (tree.root() / "missing").string();
    const ProgramResult r = tree.runSarvik({"sensor", "--work-file", work.string()}, options);
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ("Internal Error: Failed to find Zelvor Client directory\n", r.out);
    // The command never executes here, but it was built before the lookup failed, and it removes
    // its work file when it is destroyed.
    EXPECT_FALSE(fs::exists(work));
}

// A refused time limit is a usage error, and the question stays on disk, unlike with the internal
// errors above.
TEST(SarvikSensor, TimeLimitErrorsKeepTheWorkFile) {
    InstallationTree tree;
    // The limit can come from the environment or from the option. 183 in the one and 181 in the
    // other both exceed 180 and give the same message; a variable that is not a number has a
    // message of its own.
    const struct {
        const char* variable;  // PLN_TIMEOUT_SECS, null: not set
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"183", {}, "Maximum execution may not exceed hard-coded maximum: 180"},
        {"abc", {}, "Invalid self kill specified in environment"},
        {nullptr,
         {"--self-kill", "181"},
         "Maximum execution may not exceed hard-coded maximum: 180"},
    };
    for (const auto& c : cases) {
        const fs::path work = tree.writeWorkFile("ProcessItem", kQuestion);
        ProgramOptions options;
        // With a null variable nothing is added to the environment, so the option alone is put to
        // the test.
        if (c.variable != nullptr) {
            options.env["PLN_TIMEOUT_SECS"] = c.variable;
        }
        std::vector<std::string> args{"sensor", "--work-file", work.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = tree.runSarvik(args, options);
        EXPECT_EQ(1, r.exitStatus) << c.message;
        EXPECT_EQ(usageBlock(c.message), r.err);
        EXPECT_TRUE(fs::exists(work));
    }
}

// The feature in the question is enough to turn logging on: no --loglevel is passed, and the
// console stays silent.
TEST(SarvikSensor, LoggingFeatureWritesTheRunLog) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    QuestionSpec question = kQuestion;
    // The part after the colon comes back as the beginning of the log file's name.
    question.features.push_back({'L', "D:qtest"});
    // Both modes run in the same tree. Their logs have different names, so the file of the first
    // round can't satisfy the check of the second.
    for (const bool background : {false, true}) {
        const ProgramResult r = tree.runSensor(
            "ProcessItem", question,
            background ? std::vector<std::string>{"--background"} : std::vector<std::string>{});
        EXPECT_EQ(0, r.exitStatus);
        EXPECT_EQ("", r.err);  // the file only, not the console
        const fs::path log = tree.tmp() / (background ? "qtest-Sarvik-background.log"
                                                      : "qtest-Sarvik-foreground.log");
        // Stops the test here when the log is missing, since its content is read next.
        ASSERT_TRUE(fs::exists(log)) << log;
        EXPECT_NE(std::string::npos,
                  readFile(log).find("] [Information] [] Endpoint logging is configured"));
    }
}

// A failed run and a completed one share the tree, in this order. The old files must outlive the
// first and be gone after the second, while the young ones outlive both.
TEST(SarvikRun, OldFilesAreClearedOnlyAfterACompletedCommand) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    // Ages well clear of the limits: the exact boundaries are the clean-up's own tests.
    const fs::path oldTemp = tree.tmp() / ".subprocess-0badf00d.stdout.tmp";
    const fs::path youngTemp = tree.tmp() / "young.tmp";
    const fs::path oldAction = tree.actions() / "detection_9";
    const fs::path youngAction = tree.actions() / "detection_10";
    for (const fs::path& action : {oldAction, youngAction}) {
        fs::create_directory(action);
        writeFile(action / "progress.json", "{}");
    }
    writeFile(oldTemp, "");
    writeFile(youngTemp, "");
    setAge(oldTemp, 2000);
    // Only the file inside is made old; the directory was created a moment ago. Its removal below
    // shows that the age of an action is not taken from the directory itself.
    setAge(oldAction / "progress.json", 200000);

    // A failed command leaves them.
    const fs::path unknown = tree.writeWorkFile("Nope", kQuestion);
    // The unknown type ends run() with an exception before it reaches the clean-up calls.
    EXPECT_EQ(1, tree.runSarvik({"sensor", "--work-file", unknown.string()}).exitStatus);
    EXPECT_TRUE(fs::exists(oldTemp));
    EXPECT_TRUE(fs::exists(oldAction));

    EXPECT_EQ(0, tree.runSensor("ProcessItem", kQuestion).exitStatus);
    EXPECT_FALSE(fs::exists(oldTemp));
    EXPECT_TRUE(fs::exists(youngTemp));
    EXPECT_FALSE(fs::exists(oldAction));
    EXPECT_TRUE(fs::exists(youngAction));
}

// An action ends as an internal error with status 1. Only the prefix and the single line are
// checked, so the text after the prefix is left open.
TEST(SarvikActions, NotAvailableYet) {
    REQUIRE_INSTALLATION_SEAM();
    InstallationTree tree;
    writeFile(tree.root() / "action.json", "{}");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"action", "--work-file", "action.json"}}) {
        const ProgramResult r = tree.runSarvik(args);
        EXPECT_EQ(1, r.exitStatus) << args[0];
        EXPECT_EQ(0u, r.out.find("Internal Error: ")) << r.out;
        EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
    }
}
