#include "monitoring/soft_termination_gate.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;
using Decision = SoftTerminationDecision;

// 10:00:00 plus `secondsLater`.
Timestamp gateAt(double secondsLater) {
    return Timestamp{sys_days(year{2026} / 3 / 2)} + hours(10) +
           duration_cast<microseconds>(duration<double>(secondsLater));
}

SoftTerminationGate quotaGate() { return SoftTerminationGate(60, 15, {"Blocked_Quota_Exhausted"}); }

TEST(SoftTerminationGate, CountsDownEveryTenSecondsThenLetsTheBlockThrough) {
    SoftTerminationGate gate = quotaGate();
    EXPECT_EQ(gate.evaluate("501|app:game", "Blocked_Quota_Exhausted ", gateAt(0)),
              (SoftTerminationEvaluation{Decision::scheduled, 60, gateAt(60)}));
    for (int step = 1; step <= 5; ++step) {
        EXPECT_EQ(gate.evaluate("501|app:game", "Blocked_Quota_Exhausted ", gateAt(10 * step)),
                  (SoftTerminationEvaluation{Decision::pending, 60.0 - 10 * step, gateAt(60)}))
            << step;
    }
    EXPECT_EQ(gate.evaluate("501|app:game", "Blocked_Quota_Exhausted ", gateAt(60)),
              (SoftTerminationEvaluation{Decision::graceElapsed, 0, gateAt(60)}));
    for (const double later : {75.0, 90.0, 104.5}) {
        EXPECT_EQ(gate.evaluate("501|app:game", "blocked_quota_exhausted", gateAt(later)),
                  (SoftTerminationEvaluation{Decision::graceElapsed, 0, gateAt(60)}));
    }
}

TEST(SoftTerminationGate, AKeyUnseenPastTheStaleThresholdStartsOver) {
    SoftTerminationGate gate = quotaGate();
    gate.evaluate("k", "blocked_quota_exhausted", gateAt(0));
    EXPECT_EQ(gate.evaluate("k", "blocked_quota_exhausted", gateAt(20)),
              (SoftTerminationEvaluation{Decision::scheduled, 60, gateAt(80)}));
    // Exactly the threshold still counts as seen.
    EXPECT_EQ(gate.evaluate("k", "blocked_quota_exhausted", gateAt(35)).decision, Decision::pending);
    // Keys are kept apart, compared exactly.
    EXPECT_EQ(gate.evaluate("K", "blocked_quota_exhausted", gateAt(36)).decision, Decision::scheduled);
}

TEST(SoftTerminationGate, OtherCodesAndAnOffGateTerminateAtOnceAndKeepNothing) {
    SoftTerminationGate gate = quotaGate();
    const SoftTerminationEvaluation immediately{Decision::terminateImmediately, 0, std::nullopt};
    EXPECT_EQ(gate.evaluate("k", "blocked_quota_exhausted", gateAt(0)).decision, Decision::scheduled);
    EXPECT_EQ(gate.evaluate("k", "blocked_screen_time_exhausted", gateAt(10)), immediately);
    EXPECT_EQ(gate.evaluate("k", " \n", gateAt(10)), immediately);
    // The calls above did not refresh the key: 20 s after its last evaluation it starts over.
    EXPECT_EQ(gate.evaluate("k", "blocked_quota_exhausted", gateAt(20)).decision, Decision::scheduled);

    SoftTerminationGate off(0, 15, {"blocked_quota_exhausted"});
    EXPECT_FALSE(off.isEnabled());
    EXPECT_EQ(off.evaluate("k", "blocked_quota_exhausted", gateAt(0)), immediately);
}

TEST(SoftTerminationGate, TimeNeverGoesBackForAKey) {
    SoftTerminationGate gate = quotaGate();
    gate.evaluate("k", "blocked_quota_exhausted", gateAt(0));
    gate.evaluate("k", "blocked_quota_exhausted", gateAt(10));
    EXPECT_EQ(gate.evaluate("k", "blocked_quota_exhausted", gateAt(5)),
              (SoftTerminationEvaluation{Decision::pending, 50, gateAt(60)}));
    // The earlier instant left the key's last sighting at 10 s: 25 s is still within the threshold.
    EXPECT_EQ(gate.evaluate("k", "blocked_quota_exhausted", gateAt(25)).decision, Decision::pending);
}

TEST(SoftTerminationGate, BuiltFromTheSettings) {
    MonitoringOptions options;
    EXPECT_FALSE(SoftTerminationGate::fromOptions(options).isEnabled());

    options.softPostQuotaTerminationDelaySeconds = 99'999;  // at most an hour
    SoftTerminationGate gate = SoftTerminationGate::fromOptions(options);
    EXPECT_EQ(gate.evaluate("k", "BLOCKED_SCREEN_TIME_EXHAUSTED", gateAt(0)),
              (SoftTerminationEvaluation{Decision::scheduled, 3600, gateAt(3600)}));
    // Default live-quota period 5 s: stale after 15 s.
    EXPECT_EQ(gate.evaluate("k", "blocked_screen_time_exhausted", gateAt(15)).decision, Decision::pending);
    EXPECT_EQ(gate.evaluate("k", "blocked_screen_time_exhausted", gateAt(30.5)).decision, Decision::scheduled);

    options.liveQuotaCheckIntervalSeconds = 10;  // stale after 30 s
    gate = SoftTerminationGate::fromOptions(options);
    gate.evaluate("k", "blocked_quota_exhausted", gateAt(0));
    EXPECT_EQ(gate.evaluate("k", "blocked_quota_exhausted", gateAt(30)).decision, Decision::pending);
    EXPECT_EQ(softTerminationDecisionText(Decision::graceElapsed), "grace_elapsed");
}

}  // namespace
}  // namespace norvale::daemon
