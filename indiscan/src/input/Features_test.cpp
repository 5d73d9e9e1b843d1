/*
 * Checks the text forms of features, the behavior words, the lookback arithmetic at its limits and
 * the assertion on a mismatched tag. A ManualClock keeps the time-based results fixed.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <climits>

#include <indiscan/Features.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "ManualClock.hpp"

using namespace zelvor::indiscan::sensor::features;
using zelvor::testing::ManualClock;

TEST(Feature, RecordForms) {
    const Feature f('C', "abc");
    EXPECT_EQ('C', f.tag());
    EXPECT_EQ("abc", f.value());
    EXPECT_EQ("<Feature Tag: C Value: abc>", f.toStr());
    EXPECT_EQ("C003abc", f.encode());
    EXPECT_EQ("F000", Feature('F', "").encode());
}

TEST(Feature, DatabaseBehaviourWords) {
    EXPECT_STREQ("DU", index::ZelvorFileIndexFeature::DONT_USE);
    EXPECT_STREQ("IA", trace::ZelvorTraceFeature::IF_AVAILABLE);
    EXPECT_STREQ("MU", index::ZelvorFileIndexFeature::MUST_USE);
}

TEST(HistoryLookbackFeature, StartOfPeriodAsUtcText) {
    // One second before a month boundary, so advancing the clock by 1 must roll both day and month
    // over.
    const long end = 1454284799L + 604800;  // a week after 2016-01-31T23:59:59Z
    const HistoryLookbackFeature week("7d");
    EXPECT_EQ(604800, week.inSeconds());
    EXPECT_EQ("2016-01-31T23:59:59Z", week.fromNowAsISO8601(end));

    // 0 reads now from the clock.
    auto clock = boost::make_shared<ManualClock>(end);
    EXPECT_EQ("2016-01-31T23:59:59Z", week.fromNowAsISO8601(0, clock));
    clock->advance(1);
    EXPECT_EQ("2016-02-01T00:00:00Z", week.fromNowAsISO8601(0, clock));
    EXPECT_EQ("2016-02-08T00:00:00Z", HistoryLookbackFeature("").fromNowAsISO8601(0, clock));

    const HistoryLookbackFeature fromTag(
        boost::make_shared<Feature>(Feature_HistoryLookback, "1h"));
    EXPECT_EQ(3600, fromTag.inSeconds());
}

TEST(HistoryLookbackFeature, PeriodsBeyondCalendarFailCleanly) {
    const HistoryLookbackFeature longest("9223372036854775807s");
    EXPECT_EQ(LONG_MAX, longest.inSeconds());
    // With a 64-bit long, 1 - LONG_MAX is representable and fails only in gmtime_r; the other two
    // are stopped by the range check before the subtraction.
    for (long now : {1L, -10L, LONG_MIN}) {
        try {
            longest.fromNowAsISO8601(now);
            FAIL() << now;
        } catch (const zelvor::common::Exception& e) {
            EXPECT_STREQ("Unexpected failure checking GMT", e.what());
        }
    }
}

TEST(FeatureDeathTest, TypedFeatureOfAnotherTagIsAProgrammingError) {
    // The value "1" is valid, so parsing succeeds and the tag assertion is what ends the child
    // process. Logging is set up inside the statement so that the assertion text reaches the
    // stderr that gtest matches.
    EXPECT_EXIT(
        {
            zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_ERROR);
            StopOnFirstHitFeature(boost::make_shared<Feature>(Feature_Enable3rdParty, "1"));
        },
        ::testing::ExitedWithCode(1), "feature->tag\\(\\) == Feature_StopOnFirstHit");
}
