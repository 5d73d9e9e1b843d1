// The FileItem handler's two database sources against real sibling-module
// databases in an installation directory of the test's own (test builds
// only): availability, the module's running state, schema versions, faults
// that outlast the retries, and a question through the programs.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "InstallationTree.hpp"
#include "LogCapture.hpp"
#include "QuestionEncoder.hpp"
#include "SiblingDatabases.hpp"
#include "TempDir.hpp"
#include "TestInstallation.hpp"
#include "items/file/FileItemHandler.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::FeatureSpec;
using zelvor::testing::FieldSpec;
using zelvor::testing::FileIndexDatabase;
using zelvor::testing::InstallationTree;
using zelvor::testing::LogCapture;
using zelvor::testing::ProgramResult;
using zelvor::testing::QuestionSpec;
using zelvor::testing::ScopedInstallation;
using zelvor::testing::TempDir;
using zelvor::testing::TraceDatabase;
using zelvor::testing::utcText;
using zelvor::testing::writeFile;

namespace {

typedef std::vector<std::string> Lines;

// The MD5 of the three bytes "abc", which the fixture writes to abc.txt. It stands in the trace
// row and in the hash question, so it must change with that content.
const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

// Holds a database the way its module does while writing it.
class ExclusiveHolder {
public:
    // The database must already have been built: sqlite3_open would otherwise start an empty one.
    // BEGIN EXCLUSIVE takes the lock at once, not at a first write, so readers are refused from
    // here until the destructor rolls back.
    explicit ExclusiveHolder(const fs::path& file) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &_db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(_db, "BEGIN EXCLUSIVE", 0, 0, 0));
    }
    ~ExclusiveHolder() {
        sqlite3_exec(_db, "ROLLBACK", 0, 0, 0);
        sqlite3_close(_db);
    }

private:
    sqlite3* _db = nullptr;
};

// Sets up an installation in a temporary directory, with one file that a test can enter in the
// index, the trace or both. Both rows name the same path, so the source in brackets is what tells
// the hits apart.
class FileItemHandlerDatabases : public ::testing::Test {
protected:
    FileItemHandlerDatabases() {
        fs::create_directories(qorv);
        writeFile(abc, "abc");
    }
    void SetUp() override { REQUIRE_INSTALLATION_SEAM(); }

    // The default is the version the handler accepts; "2" makes it leave the index unused. The
    // row's size of 3 matches the bytes on disk.
    void indexHoldingAbc(const std::string& schema = "3") {
        FileIndexDatabase(index, schema).add({client.str(), "abc.txt", 3, {}, {}, {}});
    }
    // Version 14 is accepted and 13 is not. The process image is dated an hour before the test
    // runs.
    void traceHoldingAbc(int schema = 14) {
        TraceDatabase(trace, schema)
            .addProcessImage(abc.string(), "MD5=" + kAbcMd5, utcText(std::time(nullptr) - 3600));
    }

    // Numbers the indicators from 1 in the order given, so the first is ioc00001. The fixed width
    // holds up to nine indicators, and the checks that cut a line at a set position rely on it.
    Lines ask(FileItemHandler& handler, const std::vector<std::vector<FieldSpec>>& indicators,
              std::vector<FeatureSpec> features) {
        features.push_back({'V', "0"});
        QuestionSpec question{{}, features};
        int n = 0;
        for (const auto& fields : indicators) {
            question.indicators.push_back({"ioc0000" + std::to_string(++n), fields});
        }
        const auto lines = handler.evaluate(true, 0, question.workFeatures(), question.workInput());
        return Lines(lines->begin(), lines->end());
    }
    // A new handler for each question, so an index given up in one question is not still skipped
    // in the next.
    Lines ask(const std::vector<FieldSpec>& fields, const std::vector<FeatureSpec>& features) {
        FileItemHandler handler;
        return ask(handler, {fields}, features);
    }

    std::string hit(const std::string& source, int indicator = 1) const {
        return "_H(ioc0000" + std::to_string(indicator) + "):[" + source +
               "] FileItem: " + abc.string();
    }

    // Stays the first member: the installation and the paths below are built from it, and it is
    // destroyed after them.
    TempDir client;
    const ScopedInstallation installation{client.path()};
    const fs::path qorv = client / "Tools" / "Qorv";
    const fs::path index = qorv / "Halvane.db";
    const fs::path trace = client / "monitor.db";
    const fs::path abc = client / "abc.txt";
};

}  // namespace

TEST_F(FileItemHandlerDatabases, FilesFromBothDatabases) {
    indexHoldingAbc();
    traceHoldingAbc();
    LogCapture log;
    // The index's file comes first; the first hit ends the indicator.
    EXPECT_EQ((Lines{hit("index")}), ask({{'0', '0', "abc.txt"}}, {}));
    // Nothing holds the module's process-id file locked here, yet the index still answers: a
    // stopped module costs a log line unless the index is required.
    EXPECT_EQ(1u, log.count("Zelvor File Index is available, but not running. Some data may be "
                            "incomplete"));
    // "DU" keeps a source out, so the same file now comes from the trace.
    EXPECT_EQ((Lines{hit("trace")}), ask({{'0', '0', "abc.txt"}}, {{'I', "DU"}}));
    // The index row was given no digest; the hash asked for is that of the file's content.
    EXPECT_EQ((Lines{hit("index")}), ask({{'A', '0', kAbcMd5}}, {{'T', "DU"}}));
}

TEST_F(FileItemHandlerDatabases, ModuleStateAndSchemaVersions) {
    {
        indexHoldingAbc("2");
        traceHoldingAbc(13);
        LogCapture log(Poco::Message::PRIO_DEBUG);
        // Unless a database is required, an old schema leaves no line in the answer, so the log
        // has to show that both were passed over.
        EXPECT_EQ(Lines{}, ask({{'0', '0', "abc"}}, {}));
        EXPECT_EQ(
            1u, log.count("Zelvor Index is not the correct schema version so it will not be used"));
        EXPECT_EQ(
            1u, log.count("Zelvor Trace is not the correct schema version so it will not be used"));
        // The index is both stopped and outdated here, and the running state is what gets
        // reported.
        EXPECT_EQ(Lines{"_E():Zelvor File Index is not running but is required"},
                  ask({{'0', '0', "abc"}}, {{'I', "MU"}}));
        // The index is kept out so that its own state cannot end the question before the trace's
        // version does.
        EXPECT_EQ(Lines{"_E():Cannot evaluate because Zelvor Trace must be updated"},
                  ask({{'0', '0', "abc"}}, {{'I', "DU"}, {'T', "MU"}}));
    }
}

TEST_F(FileItemHandlerDatabases, ADatabaseLockedAllRunCostsOneRoundOfRetries) {
    indexHoldingAbc();
    traceHoldingAbc();
    ExclusiveHolder module(index);
    LogCapture log;
    FileItemHandler handler;
    // Both indicators go to one handler in one question, since what is tested is that the second
    // profits from the first one's failure.
    const Lines lines = ask(handler, {{{'0', '0', "abc.txt"}}, {{'0', '2', "ab"}}}, {});
    ASSERT_EQ(4u, lines.size());
    const std::string warning = "):Unexpected index error: ";
    EXPECT_EQ(0u, lines[0].find("_W(ioc00001" + warning)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("locked")) << lines[0];
    EXPECT_EQ(hit("trace", 1), lines[1]);
    // "_W(ioc00001" is 11 characters, so substr(11) starts at "):" and the second warning must
    // repeat the first one's text exactly, cause included.
    EXPECT_EQ("_W(ioc00002" + lines[0].substr(11), lines[2]);
    EXPECT_EQ(hit("trace", 2), lines[3]);
    // Two warnings but one exhausted round of retries: the second indicator was given the
    // remembered cause without trying the index again.
    EXPECT_EQ(1u, log.count("No more retries permitted"));
}

TEST_F(FileItemHandlerDatabases, ATraceLockedWhileItsVersionIsRead) {
    traceHoldingAbc();
    ExclusiveHolder module(trace);
    // The exclusive lock blocks even the reading of the schema version, so this ends as a warning
    // with the cause, not as a version mismatch.
    const Lines lines = ask({{'0', '0', "abc"}}, {{'I', "DU"}});
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("_W(ioc00001):Unexpected trace error: ")) << lines[0];
}

// A question that requires a database that cannot answer (locked past the
// retries while its version is read, or not a file at all) ends with one
// line naming why; without the requirement it goes on with a warning.
TEST_F(FileItemHandlerDatabases, ADatabaseThatCannotAnswerEndsAQuestionThatRequiresIt) {
    indexHoldingAbc();
    traceHoldingAbc();
    // The index module runs while it holds its process-id file locked.
    const int pidFile = ::open((qorv / ".pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(pidFile, 0);
    // Without this lock the required index would be turned down as not running, and its database
    // never reached. An flock belongs to the open file description, so it also conflicts with a
    // second open in this same process.
    ASSERT_EQ(0, ::flock(pidFile, LOCK_EX));
    {
        // The inner scope frees the index before the trace is locked, so each question meets one
        // locked database.
        ExclusiveHolder indexModule(index);
        const Lines lines = ask({{'0', '0', "abc.txt"}}, {{'I', "MU"}, {'T', "DU"}});
        // A single line also shows that no hit follows the error.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0u, lines[0].find("_E():Zelvor File Index cannot be read: ")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("locked")) << lines[0];
    }
    {
        ExclusiveHolder traceModule(trace);
        const Lines lines = ask({{'0', '0', "abc.txt"}}, {{'I', "DU"}, {'T', "MU"}});
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0u, lines[0].find("_E():Cannot evaluate because Zelvor Trace cannot be read: "))
            << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("locked")) << lines[0];
    }
    fs::remove(index);
    // A directory in the database's place gives a path that exists but cannot be opened as a file,
    // a failure that has nothing to do with locks.
    fs::create_directory(index);
    const std::string notAFile = "Invalid db file " + index.string() + ": not a regular file";
    // The trace lock ended with its scope, so the trace can supply the hit after the index
    // warning.
    EXPECT_EQ((Lines{"_W(ioc00001):Unexpected index error: " + notAFile, hit("trace")}),
              ask({{'0', '0', "abc.txt"}}, {}));
    EXPECT_EQ(Lines{"_E():Zelvor File Index cannot be read: " + notAFile},
              ask({{'0', '0', "abc.txt"}}, {{'I', "MU"}}));
    ::close(pidFile);
}

// Through the programs: Sarvik, run in the background in an installation
// tree, answers from the tree's index.
TEST(FileItemFromTheIndex, AnsweredThroughTheProgram) {
    InstallationTree tree;
    const fs::path data = tree.root() / "data";
    fs::create_directories(data);
    writeFile(data / "abc.txt", "abc");
    fs::create_directories(tree.root() / "Tools" / "Qorv");
    FileIndexDatabase(tree.root() / "Tools" / "Qorv" / "Halvane.db")
        .add({data.string(), "abc.txt", 3, {}, {}, {}});
    // The digest is in upper case here and in lower case in the tests above; both must match.
    const QuestionSpec question{{{"ioc00001", {{'A', '0', "900150983CD24FB0D6963F7D28E17F72"}}}},
                                {{'I', "IA"}, {'T', "DU"}, {'V', "0"}}};
    // A foreground run would merely queue the question, and there would be no hit to compare.
    const ProgramResult r = tree.runSensor("FileItem", question, {"--background"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    // The whole output is compared, final line feed included, so an extra warning line would fail
    // the test.
    EXPECT_EQ("_H(ioc00001):[index] FileItem: " + (data / "abc.txt").string() + "\n", r.out);
}
