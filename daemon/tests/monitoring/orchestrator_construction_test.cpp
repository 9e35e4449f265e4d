// The orchestrator's construction (the settings it bounds), the demo status file and commands
// applied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator_fixture.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

PolicyCoreActionRequest quotaTermination(std::int64_t pid) {
    return {.actionType = "terminate_processes",
            .subjectPlatformId = std::string(kChild),
            .trackingKey = "app:game",
            .displayName = "Game",
            .reasonCode = "blocked_quota_exhausted",
            .processIds = std::vector<std::int64_t>{pid}};
}

class ConstructionTest : public OrchestratorTest {
protected:
    void SetUp() override { writePolicy(policyBundle({})); }

    // The soft gate's answers to a quota termination of one key at each time.
    std::vector<std::string> gateDecisions(std::vector<double> times) {
        start();
        for (const double t : times) OrchestratorTestAccess::executeActions(*orchestrator, "quota_check", {quotaTermination(7)}, at(t));
        orchestrator->awaitPendingTerminations();
        std::vector<std::string> decisions = fieldOf("soft_termination_deferred", "decision");
        if (!enforcer.calls().empty()) decisions.emplace_back("terminated");
        return decisions;
    }
};

TEST_F(ConstructionTest, TheSoftDelayIsBoundedToAnHour) {
    options.softPostQuotaTerminationDelaySeconds = 7200;
    EXPECT_THAT(gateDecisions({0}), ElementsAre("scheduled"));
    EXPECT_EQ(payloads("soft_termination_deferred")[0]["remaining_seconds"], 3600);
}

TEST_F(ConstructionTest, ANegativeSoftDelaySwitchesTheGateOff) {
    options.softPostQuotaTerminationDelaySeconds = -5;
    EXPECT_THAT(gateDecisions({0}), ElementsAre("terminated"));
}

struct StaleCase {
    std::int64_t liveQuotaCheckIntervalSeconds;
    double staleThreshold;
};

class StaleThresholdTest : public ConstructionTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleThresholdTest, AKeyUnseenForThreeQuotaPeriodsButAtLeast15SecondsStartsOver) {
    options.softPostQuotaTerminationDelaySeconds = 1000;
    options.liveQuotaCheckIntervalSeconds = GetParam().liveQuotaCheckIntervalSeconds;
    const double threshold = GetParam().staleThreshold;
    EXPECT_THAT(gateDecisions({0, threshold, 2 * threshold + 1}), ElementsAre("scheduled", "pending", "scheduled"));
}

INSTANTIATE_TEST_SUITE_P(Intervals, StaleThresholdTest,
                         ::testing::Values(StaleCase{2, 15}, StaleCase{10, 30}, StaleCase{5, 15}));

TEST_F(ConstructionTest, ANegativeRelaunchWindowSwitchesEscalationOff) {
    options.relaunchSpamEscalationThreshold = 1;
    options.relaunchSpamWindowSeconds = -1;
    start();
    OrchestratorTestAccess::executeActions(*orchestrator, "sweep", {quotaTermination(7)}, at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(payloads("relaunch_spam_escalated"), IsEmpty());

    options.relaunchSpamWindowSeconds = 60;
    start();
    OrchestratorTestAccess::executeActions(*orchestrator, "sweep", {quotaTermination(8)}, at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(payloads("relaunch_spam_escalated"), SizeIs(1));
}

class DemoStatusTest : public OrchestratorTest {
protected:
    Json demoFile() const { return Json::parse(root.read(paths.demoStatusFile)); }
};

TEST_F(DemoStatusTest, SwitchedOffWritesNothing) {
    writePolicy(policyBundle({}));
    start();
    orchestrator->emitDemoStatus(at(0));
    EXPECT_FALSE(fs::exists(paths.demoStatusFile));
}

TEST_F(DemoStatusTest, WritesTheGuardedChildrenInTextOrder) {
    options.enableDemoStatusFile = true;
    const Json screen = {{"device_daily_limit_minutes", 60}};
    Json bundle = Json::parse(policyBundle({}, "502", screen));
    Json second = bundle["child_policy_sets"][0];
    second["subject_platform_id"] = "1000";
    bundle["child_policy_sets"].push_back(second);
    writePolicy(bundle.dump());
    start();
    orchestrator->emitDemoStatus(at(0));

    const Json file = demoFile();
    ASSERT_THAT(file["subjects"], SizeIs(2));
    EXPECT_EQ(file["subjects"][0]["user_sid"], "1000");
    EXPECT_EQ(file["subjects"][1]["user_sid"], "502");
    EXPECT_EQ(file["subjects"][0]["has_screen_device_policy"], true);
    EXPECT_EQ(file["subjects"][0]["lock_owed"], false);
}

TEST_F(DemoStatusTest, NoGuardedChildrenGiveAnEmptyListAndAFailedQueryNoStatus) {
    options.enableDemoStatusFile = true;
    writePolicyFileOnly("{}");
    start();
    orchestrator->emitDemoStatus(at(0));
    EXPECT_THAT(demoFile()["subjects"], IsEmpty());

    writePolicy(policyBundle({}, "502", Json{{"device_daily_limit_minutes", 60}}));
    library.failStatusQueries(true);
    orchestrator->emitDemoStatus(at(1));
    const Json subjects = demoFile()["subjects"];
    ASSERT_THAT(subjects, SizeIs(1));
    EXPECT_EQ(subjects[0]["user_sid"], "502");
    EXPECT_EQ(subjects[0]["has_screen_device_policy"], false);
    EXPECT_EQ(subjects[0]["lock_owed"], false);
    EXPECT_THAT(logLines(), IsEmpty());  // the failure is dropped without a line
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
