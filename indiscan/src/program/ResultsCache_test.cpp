#include "program/ResultsCache.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;
using zelvor::indiscan::sensor::ResultsCache;
using zelvor::testing::LogCapture;
using zelvor::testing::ManualClock;
using zelvor::testing::readFile;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;

namespace {

typedef std::vector<std::string> Lines;

const std::time_t kNow = 1700000000;

ResultsCache::Lines::Ptr lines(const Lines& texts) {
    ResultsCache::Lines::Ptr out = boost::make_shared<ResultsCache::Lines>();
    out->insert(out->end(), texts.begin(), texts.end());
    return out;
}

const Lines kNoEntry{"<no entry>"};
// The digest of the question asked in these tests.
const std::string kDigest(64, 'a');

// The lines found under the key for the question, or kNoEntry.
Lines fetch(const ResultsCache& cache, const std::string& key,
            const std::string& digest = kDigest) {
    ResultsCache::Lines::Ptr found = lines({});
    if (!cache.maybeFetchResults(key, digest, found)) {
        EXPECT_TRUE(found->empty());
        return kNoEntry;
    }
    return Lines(found->begin(), found->end());
}

class ResultsCacheTest : public ::testing::Test {
protected:
    ResultsCacheTest() : clock(boost::make_shared<ManualClock>(kNow)) {}

    std::string directory() const { return dir.str(); }
    // Sets a file's last write to the given number of seconds before kNow.
    void writtenAgo(const std::string& name, long seconds) {
        fs::last_write_time(dir / name, kNow - seconds);
    }

    TempDir dir;
    boost::shared_ptr<ManualClock> clock;
};

}  // namespace

TEST_F(ResultsCacheTest, EntryComesBackLineForLine) {
    ResultsCache cache(directory(), clock);
    cache.cacheResults("run1123", kDigest,
                       lines({"_H(aaaaaaaa):hit", "_W(bbbbbbbb):careful", ""}));
    EXPECT_EQ("digest:" + kDigest + "\n_H(aaaaaaaa):hit\n_W(bbbbbbbb):careful\n\n",
              readFile(dir / "run1123"));
    EXPECT_EQ((Lines{"_H(aaaaaaaa):hit", "_W(bbbbbbbb):careful", ""}), fetch(cache, "run1123"));

    // Found lines are appended to what the list holds.
    ResultsCache::Lines::Ptr list = lines({"earlier"});
    EXPECT_TRUE(cache.maybeFetchResults("run1123", kDigest, list));
    EXPECT_EQ(4u, list->size());

    // A second write replaces the entry as a whole and leaves nothing beside it.
    cache.cacheResults("run1123", kDigest, lines({"_H(aaaaaaaa):new"}));
    EXPECT_EQ((Lines{"_H(aaaaaaaa):new"}), fetch(cache, "run1123"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

TEST_F(ResultsCacheTest, StoredLinesAreTrimmed) {
    writeFile(dir / "k1", "digest:" + kDigest + "\n  _H(aaaaaaaa):hit \r\n\t_I(bbbbbbbb):x\n\n");
    ResultsCache cache(directory(), clock);
    EXPECT_EQ((Lines{"_H(aaaaaaaa):hit", "_I(bbbbbbbb):x", ""}), fetch(cache, "k1"));
    writeFile(dir / "k2", "digest:" + kDigest + "\n");
    EXPECT_EQ(Lines{}, fetch(cache, "k2"));  // found, with no lines
}

// Two questions can share a key; an entry answers only the one it was stored for.
TEST_F(ResultsCacheTest, EntryOfAnotherQuestionIsNotFound) {
    ResultsCache cache(directory(), clock);
    cache.cacheResults("run1123", kDigest, lines({"_H(aaaaaaaa):hit"}));
    EXPECT_EQ(kNoEntry, fetch(cache, "run1123", std::string(64, 'b')));
    EXPECT_EQ(Lines{"_H(aaaaaaaa):hit"}, fetch(cache, "run1123"));
    // An entry without its question's digest (empty, or lines alone) answers none.
    writeFile(dir / "k1", "");
    EXPECT_EQ(kNoEntry, fetch(cache, "k1"));
    writeFile(dir / "k2", "_H(aaaaaaaa):hit\n");
    EXPECT_EQ(kNoEntry, fetch(cache, "k2"));
}

TEST_F(ResultsCacheTest, MissingOrUnreadableEntriesAreNotFound) {
    ResultsCache cache(directory(), clock);
    EXPECT_EQ(kNoEntry, fetch(cache, "absent1"));
    fs::create_directory(dir / "dir1");
    EXPECT_EQ(kNoEntry, fetch(cache, "dir1"));
    fs::create_symlink(dir / "nowhere", dir / "dangling1");
    EXPECT_EQ(kNoEntry, fetch(cache, "dangling1"));
}

TEST_F(ResultsCacheTest, FailedWritesAreLoggedAndLeaveNothing) {
    fs::create_directory(dir / "taken1");
    {
        LogCapture log;
        ResultsCache cache(directory(), clock);
        cache.cacheResults("taken1", kDigest, lines({"_H(aaaaaaaa):hit"}));
        EXPECT_TRUE(
            log.contains("Failed to write cache file. Results may not be available next run"));
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken1"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));

    // Without the directory nothing is stored, nothing created, and lookups find nothing.
    const std::string missing = (dir / "cache").string();
    LogCapture log;
    {
        ResultsCache cache(missing, clock);
        cache.cacheResults("k1", kDigest, lines({"x"}));
        EXPECT_EQ(kNoEntry, fetch(cache, "k1"));
    }
    EXPECT_TRUE(log.contains("Failed to write cache file. Results may not be available next run"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ResultsCacheTest, SweepRemovesEntriesADayOld) {
    writeFile(dir / "old1", "digest:" + kDigest + "\n_H(aaaaaaaa):old\n");
    writeFile(dir / "young1", "digest:" + kDigest + "\n_H(aaaaaaaa):young\n");
    writeFile(dir / "any name", "");
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "old2", "");
    writtenAgo("old1", 86400);
    writtenAgo("young1", 86399);
    writtenAgo("any name", 90000);
    writtenAgo("sub", 90000);
    fs::last_write_time(dir / "sub" / "old2", kNow - 90000);
    {
        ResultsCache cache(directory(), clock);
        // The age is not a lookup's business: the entry is still given back.
        EXPECT_EQ(Lines{"_H(aaaaaaaa):old"}, fetch(cache, "old1"));
        EXPECT_EQ(Lines{"_H(aaaaaaaa):young"}, fetch(cache, "young1"));
    }
    EXPECT_FALSE(fs::exists(dir / "old1"));
    EXPECT_FALSE(fs::exists(dir / "any name"));
    EXPECT_TRUE(fs::exists(dir / "young1"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "old2"));  // the sweep does not descend

    // Reading does not refresh an entry.
    clock->advance(1);
    { ResultsCache cache(directory(), clock); }
    EXPECT_FALSE(fs::exists(dir / "young1"));
}
