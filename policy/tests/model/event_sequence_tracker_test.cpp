// The staleness rule for event sequence numbers.
#include "model/event_sequence_tracker.hpp"

#include <gtest/gtest.h>

namespace norvale::policy {
namespace {

TEST(EventSequenceTracker, RepeatedOrLowerNumberFromOneSourceIsStale) {
    EventSequenceTracker tracker;
    EXPECT_TRUE(tracker.admit("monitor", 7));
    EXPECT_FALSE(tracker.admit("monitor", 7));
    EXPECT_FALSE(tracker.admit("monitor", 6));
    EXPECT_TRUE(tracker.admit("monitor", 8));
    EXPECT_EQ(tracker.latest("monitor"), 8);
}

TEST(EventSequenceTracker, SourcesAreCountedApartAndComparedExactly) {
    EventSequenceTracker tracker;
    EXPECT_TRUE(tracker.admit("monitor", 7));
    EXPECT_TRUE(tracker.admit("agent", 7));
    EXPECT_TRUE(tracker.admit("Monitor", 7));
    EXPECT_TRUE(tracker.admit("monitor ", 1));
    EXPECT_EQ(tracker.latest("monitor"), 7);
    EXPECT_EQ(tracker.latest("other"), std::nullopt);
}

TEST(EventSequenceTracker, EventsWithoutANumberAreNeverStaleAndChangeNothing) {
    EventSequenceTracker tracker;
    EXPECT_TRUE(tracker.admit("monitor", std::nullopt));
    EXPECT_EQ(tracker.latest("monitor"), std::nullopt);
    EXPECT_TRUE(tracker.admit("monitor", 3));
    EXPECT_TRUE(tracker.admit("monitor", std::nullopt));
    EXPECT_EQ(tracker.latest("monitor"), 3);
}

TEST(EventSequenceTracker, WholeSignedRangeIsOrdered) {
    EventSequenceTracker tracker;
    EXPECT_TRUE(tracker.admit("s", INT64_MIN));
    EXPECT_FALSE(tracker.admit("s", INT64_MIN));
    EXPECT_TRUE(tracker.admit("s", -1));
    EXPECT_TRUE(tracker.admit("s", INT64_MAX));
    EXPECT_FALSE(tracker.admit("s", INT64_MAX));
}

}  // namespace
}  // namespace norvale::policy
