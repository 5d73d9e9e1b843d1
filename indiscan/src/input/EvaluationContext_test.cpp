/*
 * Checks the context's stored request values, its end-time test and its typed feature slots. A
 * hand-driven clock replaces waiting, so the end-time checks depend on exact seconds and not on
 * how fast the test runs.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <indiscan/EvaluationContext.hpp>

#include "Logging.hpp"
#include "ManualClock.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::ManualClock;

namespace {
const std::time_t kStart = 1700000000;
}

TEST(EvaluationContext, HoldsWhatItWasGiven) {
    auto clock = boost::make_shared<ManualClock>(kStart);
    EvaluationContext context(true, "F0011", "YWJj", "96354", clock);
    EXPECT_EQ("F0011", context.originalFeaturesStr());
    EXPECT_EQ("YWJj", context.originalInputStr());
    EXPECT_EQ("96354", context.workHash());
    EXPECT_TRUE(context.isBackground());
    context.setIsBackground(false);
    EXPECT_FALSE(context.isBackground());
    // Moving the clock after construction shows that the start time was read once and not on each
    // call.
    clock->advance(30);
    EXPECT_EQ(kStart, context.startTime());
    EXPECT_EQ(clock, context.clock());
}

TEST(EvaluationContext, EndTime) {
    auto clock = boost::make_shared<ManualClock>(kStart);
    EvaluationContext context(false, "", "", "1", clock);
    EXPECT_FALSE(context.isEndTime());
    // The L keeps the product, 3153600000, out of int arithmetic, where 32 bits would overflow.
    clock->advance(100L * 365 * 86400);  // no end time: never reached
    EXPECT_FALSE(context.isEndTime());

    // Undoes the jump of a hundred years, which would put the end times below in the past.
    clock->set(kStart);
    context.setEndTime(kStart);  // the end time is now: reached at once
    EXPECT_TRUE(context.isEndTime());

    context.setEndTime(kStart + 5);
    // Now one second short of the end; the next two steps land on it and go past it.
    clock->advance(4);
    EXPECT_FALSE(context.isEndTime());
    clock->advance(1);
    EXPECT_TRUE(context.isEndTime());
    clock->advance(1);
    EXPECT_TRUE(context.isEndTime());

    // Zero removes the limit again although the clock is past the old one.
    context.setEndTime(0);
    EXPECT_FALSE(context.isEndTime());
}

TEST(EvaluationContext, FeaturesStartEmptyAndAreSetByType) {
    using namespace features;
    EvaluationContext context(false, "", "", "1");
    EXPECT_FALSE(context.traceFeature());
    EXPECT_FALSE(context.indexFeature());
    EXPECT_FALSE(context.historyFeature());
    EXPECT_FALSE(context.cacheIdFeature());
    EXPECT_FALSE(context.stopOnFirstHit());
    EXPECT_FALSE(context.logging());
    EXPECT_FALSE(context.enable3rdParty());
    EXPECT_FALSE(context.enableLiveArtifacts());
    EXPECT_FALSE(context.enableExpensive());

    auto stop = boost::make_shared<StopOnFirstHitFeature>(
        boost::make_shared<Feature>(Feature_StopOnFirstHit, "0"));
    auto history = boost::make_shared<HistoryLookbackFeature>("2h");
    context.setFeature(stop);
    context.setFeature(history);
    // Compares pointers: the getter must return the very object that was set.
    EXPECT_EQ(stop, context.stopOnFirstHit());
    EXPECT_EQ(history, context.historyFeature());
    EXPECT_FALSE(context.enableExpensive());
}

// The constructor accepts an empty hash; only asking for it trips the assertion.
TEST(EvaluationContextDeathTest, EmptyWorkHashIsAnInvariantViolation) {
    EXPECT_EXIT(
        {
            zelvor::common::setup_stderr_logging(zelvor::common::LOGGING_ERROR);
            EvaluationContext(false, "", "", "").workHash();
        },
        ::testing::ExitedWithCode(1), "no work hash set. This should never happen outside of test");
}
