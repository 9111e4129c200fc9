// The tests' log of the engine's progress reports: a call whose action throws (as a test's hook may) has ended
// all the same, so that the action can be ended at once and the next call is no overlap.
#include "support/LockerFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using Orvane::LibLocker::Locker;

TEST(ProgressLogTest, CallWhoseActionThrewHasEnded)
{
    Orvane::Test::ProgressLog log;
    const Locker::ProgressFunction report = log.Function();
    log.SetAction([](const Orvane::Test::Report&) { throw std::runtime_error("the action failed"); });
    EXPECT_THROW(report(Locker::ProgressInfo()), std::runtime_error);
    log.EndAction();
    report(Locker::ProgressInfo());
    EXPECT_EQ(log.Overlaps(), 0);
    EXPECT_EQ(log.Count(), 2u);
}
