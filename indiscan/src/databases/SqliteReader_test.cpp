// What both database readers share: the read-only session, LIKE needles made
// literal, and the retry rule against a database another connection holds.
#include "databases/SqliteReader.hpp"

#include <Poco/Data/SQLite/SQLiteException.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "SiblingDatabases.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using namespace Poco::Data::Keywords;
using zelvor::testing::errorOf;
using zelvor::testing::FileIndexDatabase;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;

namespace {

// Binary mode keeps each byte as it is on disk, so comparing two results shows any change to the
// database file.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts at -1 so that a query which delivers nothing can't pass for an empty table. On a locked
// database the statement throws, which makes this a fitting body for runWithRetries.
int countFiles(Poco::Data::Session& session) {
    int count = -1;
    session << "SELECT count(*) FROM vFiles", into(count), now;
    return count;
}

// A second connection to the database, as the owning module keeps one.
class OtherConnection {
public:
    explicit OtherConnection(const fs::path& file) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &_db));
    }
    ~OtherConnection() { sqlite3_close(_db); }
    // Hands back SQLite's result code instead of throwing, so a test can assert that taking or
    // releasing the lock worked.
    int exec(const std::string& sql) { return sqlite3_exec(_db, sql.c_str(), 0, 0, 0); }

private:
    sqlite3* _db = nullptr;
};

class SqliteReaderTest : public ::testing::Test {
protected:
    // The helper lives only as long as this constructor, so each test starts with a finished file
    // holding one row, "/usr/bin" and "ls".
    SqliteReaderTest() {
        FileIndexDatabase index(db);
        index.add({"/usr/bin", "ls", 10, {}, {}, {}});
    }

    TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    const fs::path db = dir / "Halvane.db";
};

}  // namespace

TEST(EscapeLike, WildcardsAndTheEscapeCharacterBecomeLiteral) {
    // The last but one case turns three special characters into six. A lone "\" needs doubling
    // too, or it would escape whatever follows it in the pattern.
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"plain", "plain"},   {"a_b", "a\\_b"},       {"100%", "100\\%"},
        {"c:\\x", "c:\\\\x"}, {"%_\\", "\\%\\_\\\\"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.escaped, escapeLike(c.text)) << c.text;
    }
    EXPECT_EQ("%a\\_b%", SqlQuery::containing("a_b"));
    EXPECT_EQ("%.\\%", SqlQuery::endingWith(".%"));
}

TEST_F(SqliteReaderTest, OpensReadOnlyAndNeverCreates) {
    const std::string before = bytesOf(db);
    {
        const auto session = openReadOnlySession(db);
        EXPECT_EQ(1, countFiles(*session));
        const char* const writes[] = {"INSERT INTO vFiles (Path, Name) VALUES ('/x', 'y')",
                                      "DELETE FROM vFiles", "CREATE TABLE extra (a)",
                                      "UPDATE STATE SET Value = '9'"};
        for (const char* sql : writes) {
            // The lambda keeps the comma of the Poco expression out of the macro, which would
            // otherwise take it as a separator between its arguments.
            const auto write = [&]() { *session << sql, now; };
            EXPECT_THROW(write(), Poco::Data::SQLite::ReadOnlyException) << sql;
        }
        EXPECT_EQ(1, countFiles(*session));
    }
    EXPECT_EQ(before, bytesOf(db));
    // SQLite's rollback journal would appear beside the file if a write transaction had got as far
    // as changing pages.
    EXPECT_FALSE(fs::exists(dir / "Halvane.db-journal"));

    const fs::path missing = dir / "missing.db";
    EXPECT_EQ("Invalid db file " + missing.string(),
              errorOf([&]() { openReadOnlySession(missing); }));
    EXPECT_FALSE(fs::exists(missing));

    // Characters a URI would read as its own stay part of the name.
    const fs::path odd = dir / "a?mode=rwc#%41.db";
    // fileUri turns this name into "a%3Fmode%3Drwc%23%2541.db". Left as it is, the URI would end
    // its path at "?", and mode=rwc would create a file named "a", which the last check looks for.
    fs::copy_file(db, odd);
    EXPECT_EQ(1, countFiles(*openReadOnlySession(odd)));
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST_F(SqliteReaderTest, RetriesWhileAnotherConnectionHoldsTheDatabase) {
    const auto session = openReadOnlySession(db);
    OtherConnection module(db);
    // An exclusive transaction shuts out readers as well, and with a busy timeout of 0 each count
    // fails at once instead of waiting.
    ASSERT_EQ(SQLITE_OK, module.exec("BEGIN EXCLUSIVE"));

    // Held throughout: five attempts, four pauses, then the last error.
    {
        LogCapture log;
        int attempts = 0;
        const std::string error = errorOf([&]() {
            runWithRetries([&]() {
                ++attempts;
                countFiles(*session);
            });
        });
        EXPECT_EQ(5, attempts);
        EXPECT_NE(std::string::npos, error.find("locked")) << error;
        EXPECT_EQ(5u, log.count("Caught db exception. May attempt retry: "));
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(1u,
                      log.count("Previous db attempt failed. Attempt num=" + std::to_string(n)));
        }
        // Attempts are numbered from 0, and the fifth throws before it reaches the pause and this
        // message.
        EXPECT_EQ(0u, log.count("Attempt num=4"));
        EXPECT_EQ(1u, log.count("No more retries permitted. Setting last error message"));
    }

    // Released once the second attempt has failed: the third succeeds.
    {
        LogCapture log;
        // The message for attempt 1 comes after the pause and just before the next try, so the
        // lock is gone exactly when the third attempt begins.
        log.whenLogged("Previous db attempt failed. Attempt num=1",
                       [&]() { EXPECT_EQ(SQLITE_OK, module.exec("ROLLBACK")); });
        int attempts = 0;
        int count = -1;
        runWithRetries([&]() {
            ++attempts;
            count = countFiles(*session);
        });
        EXPECT_EQ(3, attempts);
        EXPECT_EQ(1, count);
        EXPECT_EQ(2u, log.count("Caught db exception. May attempt retry: "));
        EXPECT_EQ(0u, log.count("No more retries permitted"));
    }
}

// Covers the std::exception branch of the retry rule: the error's text must come out unchanged
// after the fifth attempt.
TEST(RetryRule, OtherErrorsAreRetriedToo) {
    LogCapture log;
    int attempts = 0;
    EXPECT_EQ("Invalid unsigned integer value: 80x", errorOf([&]() {
                  runWithRetries([&]() {
                      ++attempts;
                      throw zelvor::common::Exception("Invalid unsigned integer value: 80x");
                  });
              }));
    EXPECT_EQ(5, attempts);
    EXPECT_EQ(5u, log.count("Caught unexpected exception. May attempt retry: Invalid unsigned"));
}
