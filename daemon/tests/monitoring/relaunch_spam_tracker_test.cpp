#include "monitoring/relaunch_spam_tracker.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;

Timestamp at(double secondsLater) {
    return Timestamp{sys_days(year{2026} / 3 / 2)} + hours(10) +
           duration_cast<microseconds>(duration<double>(secondsLater));
}

TEST(RelaunchSpamTracker, CountsWithinTheWindowAndKeepsAnAttemptExactlyAtTheCutoff) {
    RelaunchSpamTracker tracker(60, 3);
    EXPECT_EQ(tracker.record("501|game", at(0)), (RelaunchSpamAssessment{1, false}));
    EXPECT_EQ(tracker.record("501|game", at(20)), (RelaunchSpamAssessment{2, false}));
    EXPECT_EQ(tracker.record("501|game", at(40)), (RelaunchSpamAssessment{3, true}));
    EXPECT_EQ(tracker.record("501|game", at(100)), (RelaunchSpamAssessment{2, false}));
    // Another key has a list of its own.
    EXPECT_EQ(tracker.record("502|game", at(100)), (RelaunchSpamAssessment{1, false}));
}

TEST(RelaunchSpamTracker, AnEarlierInstantCountsAtTheLastAttempt) {
    RelaunchSpamTracker tracker(60, 3);
    tracker.record("k", at(0));
    tracker.record("k", at(50));
    EXPECT_EQ(tracker.record("k", at(10)), (RelaunchSpamAssessment{3, true}));
    // The three attempts lie at 0, 50 and 50: at 110 only the two at 50 remain.
    EXPECT_EQ(tracker.record("k", at(110)), (RelaunchSpamAssessment{3, true}));
    EXPECT_EQ(tracker.record("k", at(170.5)), (RelaunchSpamAssessment{1, false}));
}

TEST(RelaunchSpamTracker, OffWithoutAThresholdOrAWindow) {
    for (const auto& [window, threshold] : {std::pair{60.0, std::int64_t{0}}, std::pair{0.0, std::int64_t{3}},
                                            std::pair{-1.0, std::int64_t{3}}}) {
        RelaunchSpamTracker tracker(window, threshold);
        EXPECT_FALSE(tracker.isEnabled());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(tracker.record("k", at(i)), (RelaunchSpamAssessment{0, false}));
    }

    MonitoringOptions options;
    EXPECT_FALSE(RelaunchSpamTracker::fromOptions(options).isEnabled());
    options.relaunchSpamEscalationThreshold = 2;
    RelaunchSpamTracker fromSettings = RelaunchSpamTracker::fromOptions(options);
    fromSettings.record("k", at(0));
    EXPECT_EQ(fromSettings.record("k", at(60)), (RelaunchSpamAssessment{2, true}));
    options.relaunchSpamWindowSeconds = -1;
    EXPECT_FALSE(RelaunchSpamTracker::fromOptions(options).isEnabled());
}

}  // namespace
}  // namespace norvale::daemon
