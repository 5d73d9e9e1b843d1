// The file index reader against real index databases: which files each kind
// of term pre-selects, the schema ladder, and what a candidate carries.
#include "databases/ZelvorFileIndexDb.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "ErrorOf.hpp"
#include "LogCapture.hpp"
#include "SiblingDatabases.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FileIndexDatabase;
using zelvor::testing::IndexedFile;
using zelvor::testing::LogCapture;
using zelvor::testing::TempDir;

namespace {

typedef std::vector<std::string> Keys;

const std::string kLsMd5 = "0123456789abcdef0123456789abcdef";
const std::string kLsblkMd5 = "fedcba9876543210fedcba9876543210";
const std::string kLsSha1 = "00112233445566778899aabbccddeeff00112233";

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

OpenIocIndicator::Ptr indicatorOf(const std::vector<OpenIocField>& fields) {
    const OpenIocIndicator::Ptr indicator = boost::make_shared<OpenIocIndicator>("ioc00001");
    for (const OpenIocField& field : fields) {
        indicator->addField(boost::make_shared<OpenIocField>(field));
    }
    return indicator;
}

Keys keysOf(const FileItem::Dictionary& candidates) {
    Keys keys;
    for (const auto& entry : candidates) {
        keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

class ZelvorFileIndexDbTest : public ::testing::Test {
protected:
    ZelvorFileIndexDbTest() {
        FileIndexDatabase index(db);
        index.add({"/usr/bin", "ls", 142144, kLsMd5, kLsSha1, std::string()});
        index.add({"/usr/bin", "lsblk", 73000, kLsblkMd5, {}, {}});
        index.add({"/bin", "ls", 142144, kLsMd5, {}, {}});
        index.add({"/tmp", "axb.txt", 1, {}, {}, {}});
        index.add({"/tmp", "a_b.txt", 2, {}, {}, {}});
        index.add({"/tmp", "100%.txt", 3, {}, {}, {}});
        index.add({"/tmp", "back\\slash.txt", 4, {}, {}, {}});
        IndexedFile setup{"/opt/app", "setup.exe", 5, {}, {}, {}};
        setup.magicNumber = "4D5A9000";
        index.add(setup);
    }

    Keys candidatesFor(const std::vector<OpenIocField>& fields, bool useIndexed = false) {
        FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
        ZelvorFileIndexDb reader(db);
        EXPECT_TRUE(reader.requireSchemaVersion(3));
        reader.populateFileItemsFor(indicatorOf(fields), candidates, false, useIndexed);
        return keysOf(*candidates);
    }

    TempDir dir;
    const fs::path db = dir / "Halvane.db";
};

}  // namespace

TEST_F(ZelvorFileIndexDbTest, TermsPreselectFiles) {
    const struct {
        std::vector<OpenIocField> fields;
        Keys expected;
    } cases[] = {
        // LIKE wildcards in a needle are literal.
        {{{'0', '2', "a_b"}}, {"/tmp/a_b.txt"}},
        {{{'0', '3', "a_b"}, {'I', '0', "/tmp/"}},
         {"/tmp/100%.txt", "/tmp/axb.txt", "/tmp/back\\slash.txt"}},
        {{{'0', '2', "%"}}, {"/tmp/100%.txt"}},
        {{{'0', '2', "\\"}}, {"/tmp/back\\slash.txt"}},
        {{{'9', '2', "a_b"}}, {"/tmp/a_b.txt"}},
        {{{'I', '2', "_"}}, {}},
        // A name is the name with or without its extension.
        {{{'0', '0', "axb"}}, {"/tmp/axb.txt"}},
        {{{'0', '0', "a_b"}}, {"/tmp/a_b.txt"}},
        {{{'0', '1', "ls"}, {'I', '0', "usr/bin"}}, {"/usr/bin/lsblk"}},
        {{{'I', '0', "usr/bin"}}, {"/usr/bin/ls", "/usr/bin/lsblk"}},
        {{{'I', '1', "tmp"}, {'0', '2', "ls"}}, {"/bin/ls", "/usr/bin/ls", "/usr/bin/lsblk"}},
        // "is not" on a full path leaves out that one file only.
        {{{'9', '1', "/usr/bin/ls"}, {'0', '0', "ls"}}, {"/bin/ls"}},
        {{{'9', '1', "/usr/bin/ls"}, {'I', '0', "usr/bin"}}, {"/usr/bin/lsblk"}},
        {{{'9', '3', "bin"}, {'I', '2', "/"}, {'D', '0', "txt"}},
         {"/tmp/100%.txt", "/tmp/a_b.txt", "/tmp/axb.txt", "/tmp/back\\slash.txt"}},
        // "is" on a full path is one exact lookup, whatever else there is.
        {{{'0', '0', "lsblk"}, {'9', '0', "/usr/bin/ls"}}, {"/usr/bin/ls"}},
        {{{'9', '0', "/usr/bin/nothere"}}, {}},
        {{{'D', '0', "exe"}}, {"/opt/app/setup.exe"}},
        {{{'D', '1', "txt"}, {'I', '0', "tmp"}}, {}},
        {{{'H', '0', "x"}}, {"/opt/app/setup.exe"}},
        {{{'H', '1', "x"}, {'I', '0', "opt/app"}}, {}},
        // Digests: any case; a row without a stored digest stays a candidate.
        {{{'A', '1', upper(kLsMd5)}, {'B', '1', "00"}, {'I', '0', "usr/bin"}}, {"/usr/bin/lsblk"}},
        {{{'A', '0', "00000000000000000000000000000000"}, {'I', '0', "opt/app"}},
         {"/opt/app/setup.exe"}},
        {{{'A', '2', "CDEF0123"}, {'I', '0', "usr/bin"}}, {"/usr/bin/ls"}},
        // A condition outside 0 to 3 adds nothing.
        {{{'0', '7', "ls"}, {'I', '0', "opt/app"}}, {"/opt/app/setup.exe"}},
    };
    // Read once without an index on the digests (a digest and the general
    // statement's rows in one reading), then with one (the digest looked up
    // through it first): the same candidates.
    for (const bool digestsIndexed : {false, true}) {
        if (digestsIndexed) {
            sqlite3* handle = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &handle));
            for (const char* column : {"MD5", "SHA1", "SHA256"}) {
                const std::string sql = std::string("CREATE INDEX By") + column + " ON vFiles (" +
                                        column + " COLLATE NOCASE)";
                EXPECT_EQ(SQLITE_OK, sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr));
            }
            sqlite3_close(handle);
        }
        for (const auto& c : cases) {
            std::string text;
            for (const OpenIocField& f : c.fields) {
                text += f.toStr() + " ";
            }
            EXPECT_EQ(c.expected, candidatesFor(c.fields)) << text << digestsIndexed;
        }
    }
}

TEST_F(ZelvorFileIndexDbTest, WhatRunsForWhichTerms) {
    {
        LogCapture log;
        EXPECT_EQ((Keys{"/bin/ls", "/usr/bin/ls"}), candidatesFor({{'A', '0', upper(kLsMd5)}}));
        EXPECT_EQ(1u, log.count("We have a positive match MD5 situation"));
        EXPECT_EQ(1u, log.count("Current query for indicator ioc00001: "));
    }
    {
        // An unknown digest: one reading of the table finds no row of the
        // digest, and the general statement's rows.
        LogCapture log;
        EXPECT_EQ(Keys{"/opt/app/setup.exe"},
                  candidatesFor({{'C', '0', "ab"}, {'0', '0', "setup"}}));
        EXPECT_EQ(1u, log.count("Current query for indicator ioc00001: "));
    }
    {
        // Two digests: each looked up alone, then the general statement.
        LogCapture log;
        EXPECT_EQ(Keys{"/opt/app/setup.exe"},
                  candidatesFor({{'B', '0', "ab"}, {'C', '0', "ab"}, {'0', '0', "setup"}}));
        EXPECT_EQ(3u, log.count("Current query for indicator ioc00001: "));
    }
    {
        // Nothing the index can filter on: no statement.
        LogCapture log;
        EXPECT_EQ(Keys{}, candidatesFor({{'8', '0', "3"}}));
        EXPECT_EQ(0u, log.count("Current query"));
    }
    {
        LogCapture log;
        candidatesFor({{'9', '0', "/usr/bin/ls"}, {'0', '0', "ls"}});
        EXPECT_EQ(0u, log.count("Current query"));
    }
}

// With a digest the index does not hold, the other terms' rows stand in, at
// most ten, counted among the rows those terms admit: files stored before
// them that the terms leave out take none of the ten.
TEST(ZelvorFileIndexDbGeneralRows, TheTenRowsOfTheOtherTermsAreRowsTheyAdmit) {
    TempDir dir;
    const fs::path db = dir / "Halvane.db";
    {
        FileIndexDatabase index(db);
        for (int i = 0; i < 12; ++i) {
            index.add({"/other", "skip" + std::to_string(i) + ".bin", 1, {}, {}, {}});
        }
        for (int i = 0; i < 12; ++i) {
            index.add({"/wanted", "take" + std::to_string(i) + ".bin", 1, {}, {}, {}});
        }
    }
    for (const char condition : {'0', '2'}) {
        FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
        ZelvorFileIndexDb(db).populateFileItemsFor(
            indicatorOf({{'A', condition, "ab"}, {'I', '0', "wanted"}}), candidates, false, false);
        const Keys keys = keysOf(*candidates);
        EXPECT_EQ(10u, keys.size()) << condition;
        for (const std::string& key : keys) {
            EXPECT_EQ(0u, key.find("/wanted/take")) << key;
        }
    }
}

TEST_F(ZelvorFileIndexDbTest, CandidatesCarryTheStoredValuesWhenTheModuleRuns) {
    ZelvorFileIndexDb reader(db);
    FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
    const FileItem::Ptr earlier = FileItem::make("/usr/bin/ls", "trace", false);
    candidates->emplace("/usr/bin/ls", earlier);
    reader.populateFileItemsFor(indicatorOf({{'I', '0', "usr/bin"}}), candidates, false, true);
    ASSERT_EQ(2u, candidates->size());
    EXPECT_EQ(earlier, candidates->at("/usr/bin/ls"));
    EXPECT_EQ("trace+index", earlier->source);
    EXPECT_EQ(142144u, earlier->FileSize->value());
    EXPECT_EQ(kLsMd5, earlier->MD5->value());
    EXPECT_EQ(kLsSha1, earlier->SHA1->value());
    EXPECT_FALSE(earlier->SHA256->isSet());  // stored empty
    const FileItem::Ptr lsblk = candidates->at("/usr/bin/lsblk");
    EXPECT_EQ("index", lsblk->source);
    EXPECT_TRUE(lsblk->expensiveOperationsEnabled());
    EXPECT_FALSE(lsblk->SHA1->isSet());

    // Met again: the tag stays.
    reader.populateFileItemsFor(indicatorOf({{'0', '0', "ls"}}), candidates, false, false);
    EXPECT_EQ("trace+index", earlier->source);

    // Not running: the file is examined itself.
    FileItem::Dictionary::Ptr fresh = boost::make_shared<FileItem::Dictionary>();
    reader.populateFileItemsFor(indicatorOf({{'I', '0', "usr/bin"}}), fresh, false, false);
    EXPECT_FALSE(fresh->at("/usr/bin/lsblk")->FileSize->isSet());
    EXPECT_FALSE(fresh->at("/usr/bin/lsblk")->MD5->isSet());

    const FileItem::Ptr fetched = reader.fetchFile("/usr/bin/lsblk", false, true);
    EXPECT_EQ(73000u, fetched->FileSize->value());
    EXPECT_EQ("index", fetched->source);
}

TEST(ZelvorFileIndexDbSchema, Ladder) {
    const struct {
        boost::optional<std::string> stored;
        bool atLeast3;
    } cases[] = {
        {std::string("3"), true},  {std::string("17"), true},   {std::string("12abc"), true},
        {std::string("2"), false}, {std::string("abc"), false}, {boost::none, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FileIndexDatabase(dir / "Halvane.db", c.stored);
        LogCapture log;
        ZelvorFileIndexDb reader(dir / "Halvane.db");
        EXPECT_EQ(c.atLeast3, reader.requireSchemaVersion(3)) << c.stored.value_or("(none)");
        if (!c.stored) {
            EXPECT_EQ(1u, log.count("Unexpected failure querying for schema version: DB schema "
                                    "not found in state table?"));
        }
    }

    // Too old to query at all.
    TempDir dir;
    FileIndexDatabase(dir / "Halvane.db", std::string("2")).add({"/bin", "ls", 1, {}, {}, {}});
    LogCapture log;
    ZelvorFileIndexDb reader(dir / "Halvane.db");
    FileItem::Dictionary::Ptr candidates = boost::make_shared<FileItem::Dictionary>();
    reader.populateFileItemsFor(indicatorOf({{'0', '0', "ls"}}), candidates, false, false);
    EXPECT_TRUE(candidates->empty());
    EXPECT_EQ(1u, log.count("Database schema is not sufficient to query"));

    EXPECT_EQ("Invalid db file " + (dir / "none.db").string(),
              errorOf([&]() { ZelvorFileIndexDb(dir / "none.db"); }));
}
