// The engine's actions carried out by the orchestrator: terminations on threads of their own,
// notices under their cooldown, candidates, and one diagnostic line per action.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator_fixture.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;
using Notice = RecordingPublisher::Notice;

PolicyCoreActionRequest action(std::string type, std::string trackingKey = "app:game",
                               std::string reasonCode = "blocked_policy_override") {
    return {.actionType = std::move(type),
            .subjectPlatformId = std::string(kChild),
            .trackingKey = std::move(trackingKey),
            .displayName = "Game",
            .reasonCode = std::move(reasonCode)};
}

PolicyCoreActionRequest terminate(std::vector<std::int64_t> ids, std::string reasonCode = "blocked_policy_override") {
    auto request = action("terminate_processes", "app:game", std::move(reasonCode));
    request.processIds = std::move(ids);
    return request;
}

PolicyCoreActionRequest notification(std::optional<std::string> kind, std::string reasonCode = "blocked_policy_override") {
    auto request = action("emit_notification", "App:Game", std::move(reasonCode));
    request.notificationKind = std::move(kind);
    return request;
}

class ActionsTest : public OrchestratorTest {
protected:
    void SetUp() override {
        writePolicy(policyBundle({}));
    }
    void run(const std::vector<PolicyCoreActionRequest>& actions, double secondsAfterMorning = 0,
             std::string_view source = "sweep") {
        OrchestratorTestAccess::executeActions(*orchestrator, source, actions, at(secondsAfterMorning));
    }
};

TEST_F(ActionsTest, WritesOneDecisionLinePerActionWhateverItsType) {
    start();
    run({});
    EXPECT_THAT(payloads("process_decision"), IsEmpty());

    run({action("web_warn"), action("Web_Soft_Block"), action("launch_rockets")}, 0, "quota_check");
    const auto lines = payloads("process_decision");
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_EQ(lines[1], (Json{{"source", "quota_check"},
                              {"subject_platform_id", "1001"},
                              {"tracking_key", "app:game"},
                              {"display_name", "Game"},
                              {"action_type", "Web_Soft_Block"},
                              {"reason_code", "blocked_policy_override"}}));
    EXPECT_THAT(logLines(), ElementsAre("Unsupported policy action launch_rockets"));
    EXPECT_THAT(publisher.notices(), IsEmpty());
}

TEST_F(ActionsTest, TerminatesEachListedProcessOnceOnAThreadOfItsOwn) {
    start();
    auto request = terminate({7, 8, 7});
    request.actionType = "Terminate_Processes";
    request.message = "Blocked by your parent.";
    run({request});
    orchestrator->awaitPendingTerminations();

    EXPECT_THAT(enforcer.calls(),
                UnorderedElementsAre(RecordingEnforcer::Call{7, "app:game", "1001", "Blocked by your parent."},
                                     RecordingEnforcer::Call{8, "app:game", "1001", "Blocked by your parent."}));
    EXPECT_THAT(fieldOf("process_decision", "action_type"), ElementsAre("Terminate_Processes"));
}

TEST_F(ActionsTest, AProcessWhoseTerminationIsUnderWayIsNotEndedTwice) {
    options.relaunchSpamEscalationThreshold = 2;
    start();
    enforcer.hold();
    run({terminate({7})}, 0);
    ASSERT_TRUE(enforcer.awaitStarted(1));
    run({terminate({7})}, 1);  // still in its grace period: skipped, but counted as a relaunch
    run({terminate({})}, 2);   // nothing to end, counted all the same
    enforcer.release();
    orchestrator->awaitPendingTerminations();

    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(7));
    EXPECT_THAT(fieldOf("relaunch_spam_escalated", "attempts_in_window"), ElementsAre("2", "3"));
    EXPECT_THAT(publisher.notices(), ElementsAre(Notice{"blocked", "1001", "Game", "app:game"},
                                                 Notice{"blocked", "1001", "Game", "app:game"}));

    // Once it has finished, the same process id may be ended again.
    run({terminate({7})}, 3);
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(7, 7));
}

TEST_F(ActionsTest, TheSoftGateDefersATerminationAfterAnAllowanceRanOut) {
    options.softPostQuotaTerminationDelaySeconds = 120;
    start();
    run({terminate({7}, "blocked_quota_exhausted")}, 0);
    run({terminate({7}, "blocked_quota_exhausted")}, 10.5);  // within the stale threshold: the same countdown
    run({terminate({7}, "blocked_policy_override")}, 11);    // not a reason the gate delays
    orchestrator->awaitPendingTerminations();

    const auto deferred = payloads("soft_termination_deferred");
    ASSERT_THAT(deferred, SizeIs(2));
    EXPECT_EQ(deferred[0], (Json{{"subject_platform_id", "1001"},
                                 {"tracking_key", "app:game"},
                                 {"decision", "scheduled"},
                                 {"remaining_seconds", 120}}));
    EXPECT_EQ(deferred[1]["decision"], "pending");
    EXPECT_EQ(deferred[1]["remaining_seconds"], 110);  // 109.5, halves away from zero
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(7));
}

TEST_F(ActionsTest, TheSoftGateIsOffByDefault) {
    start();
    run({terminate({7}, "blocked_quota_exhausted")});
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(payloads("soft_termination_deferred"), IsEmpty());
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(7));
}

TEST_F(ActionsTest, BlockedNoticesAreHeldBackWithinTheCooldownOfTheirKey) {
    options.blockedNotificationCooldownSeconds = 60;
    start();
    run({notification("blocked")}, 0);
    run({notification("Blocked")}, 59);                                    // another key: the kind as given
    run({notification("blocked")}, 59.9);                                  // held back
    run({notification("blocked", "blocked_schedule")}, 59.9);              // another reason: at once
    run({notification("blocked")}, 60);                                    // the cooldown has passed
    run({notification(std::nullopt)}, 61);
    run({notification(std::nullopt)}, 62);                                 // held back
    run({notification("nudge")}, 63);
    run({notification("nudge")}, 63);                                      // no cooldown for other kinds

    const Notice blocked{"blocked", "1001", "Game", "App:Game"};
    EXPECT_THAT(publisher.notices(), ElementsAre(blocked, blocked, blocked, blocked, blocked, blocked, blocked));
}

TEST_F(ActionsTest, WarningsAreNeverHeldBackAndCarryNoNegativeTime) {
    withEventTracker = true;
    start();
    auto warning = notification("WARNING");
    warning.remainingSeconds = 300;
    auto negative = warning;
    negative.remainingSeconds = -5;
    auto absent = warning;
    absent.remainingSeconds = std::nullopt;
    run({warning, warning, negative, absent});

    EXPECT_THAT(publisher.notices(), ElementsAre(Notice{"warning", "1001", "Game", "App:Game", "", 300},
                                                 Notice{"warning", "1001", "Game", "App:Game", "", 300},
                                                 Notice{"warning", "1001", "Game", "App:Game", "", 0},
                                                 Notice{"warning", "1001", "Game", "App:Game", "", 0}));
    EXPECT_THAT(outbox->pendingEvents(), SizeIs(4));
}

TEST_F(ActionsTest, APathNoticeCarriesThePathRecordedEarlierInTheSameBatch) {
    start();
    auto candidate = action("record_path_permission_candidate", "APP:GAME");
    candidate.normalizedPath = "  /Applications/Tool.app/Contents/MacOS/Tool \n";
    auto pathNotice = notification("path_blocked");
    run({candidate, pathNotice}, 0);
    run({pathNotice}, 100);  // another batch: no path, a plain notice
    auto blank = candidate;
    blank.normalizedPath = " \t";
    run({blank}, 200);

    EXPECT_THAT(publisher.notices(),
                ElementsAre(Notice{"path_blocked", "1001", "Game", "App:Game", "/Applications/Tool.app/Contents/MacOS/Tool"},
                            Notice{"blocked", "1001", "Game", "App:Game"}));
    EXPECT_EQ(pathStore.entries(),
              (std::vector<RecordingPathStore::Entry>{
                  {"1001", "APP:GAME", "Game", "/Applications/Tool.app/Contents/MacOS/Tool", at(0)}}));
    EXPECT_THAT(payloads("process_decision"), SizeIs(4));
}

TEST_F(ActionsTest, RecordsCandidatesWithABlockReasonOnlyForBlocks) {
    start();
    auto blocked = action("Record_Candidate", "app:tool", "BLOCKED_unknown_app_policy");
    blocked.normalizedPath = " /opt/tool ";
    auto ignored = action("record_candidate", "app:tool", "ignored_not_monitored");
    ignored.normalizedPath = "/opt/tool";
    ignored.displayName = "";
    auto pathless = action("record_candidate");
    auto emptyPath = action("record_candidate");
    emptyPath.normalizedPath = "";
    run({blocked, ignored, pathless, emptyPath}, 1);

    EXPECT_EQ(candidates.entries(),
              (std::vector<RecordingCandidateStore::Entry>{
                  {"1001", "Game", " /opt/tool ", "BLOCKED_unknown_app_policy", at(1)},
                  {"1001", "app:tool", "/opt/tool", std::nullopt, at(1)}}));
}

TEST_F(ActionsTest, WithoutACandidateStoreCandidatesAreDropped) {
    withCandidateStore = false;
    start();
    auto candidate = action("record_candidate");
    candidate.normalizedPath = "/opt/tool";
    run({candidate});
    EXPECT_THAT(candidates.entries(), IsEmpty());
    EXPECT_THAT(payloads("process_decision"), SizeIs(1));
}

TEST_F(ActionsTest, AwaitingTerminationsReturnsAtOnceOrAfterTheLast) {
    start();
    orchestrator->awaitPendingTerminations();  // none running

    enforcer.hold();
    run({terminate({7, 8})});
    ASSERT_TRUE(enforcer.awaitStarted(2));
    Latch returned;
    std::thread waiter([&] {
        orchestrator->awaitPendingTerminations();
        returned.open();
    });
    // The wait holds no lock: the orchestrator keeps working meanwhile.
    run({notification("blocked")});
    EXPECT_THAT(publisher.kinds(), ElementsAre("blocked"));
    EXPECT_FALSE(returned.isOpen());
    enforcer.release();
    EXPECT_TRUE(returned.wait());
    waiter.join();
    EXPECT_EQ(enforcer.finished(), 2);
}

TEST_F(ActionsTest, AnIdleChangeIsSubmittedAndItsActionsRun) {
    start();
    OrchestratorTestAccess::submitIdleChange(*orchestrator, "session_idle_started", "1001", at(5));
    const auto events = submittedEvents("session_idle_started");
    ASSERT_THAT(events, SizeIs(1));
    EXPECT_EQ(events[0]["source"], "activity_probe");
    EXPECT_EQ(events[0]["payload"]["subject_platform_id"], "1001");
    EXPECT_EQ(events[0]["payload"]["platform"], "macos");

    library.failSubmits(true);
    OrchestratorTestAccess::submitIdleChange(*orchestrator, "session_idle_ended", "1001", at(6));
    const auto lines = logLines();
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_TRUE(lines[0].starts_with("Idle event submit failed: ")) << lines[0];
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
