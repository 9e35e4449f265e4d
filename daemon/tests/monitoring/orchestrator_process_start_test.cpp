// Process starts and stops through the orchestrator, with the real engine and diagnostic log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/sync/watched_account_reconciler.hpp"
#include "orchestrator_fixture.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kPid = 4242;

class ProcessStartTest : public OrchestratorTest {
protected:
    // One start, and every termination it began run to its end, so records keep the starts' order.
    void startProcess(std::int64_t pid = kPid, double secondsAfterMorning = 0) {
        orchestrator->handleProcessStarted(pid, at(secondsAfterMorning));
        settle();
    }
    void settle() { orchestrator->awaitPendingTerminations(); }
};

TEST_F(ProcessStartTest, ABlockedNowRuleEndsTheProcessAndRecordsTheDecision) {
    writePolicy(policyBundle({appRule("game", {{"blocked_now", true}})}));
    inspector.putChild(kPid, "/usr/games/game");
    start();
    startProcess();
    settle();

    const auto decisions = payloads("process_decision");
    ASSERT_THAT(decisions, Not(IsEmpty()));
    const Json& decision = decisions.front();
    EXPECT_EQ(decision["source"], "process_start");
    EXPECT_EQ(decision["decision"], "blocked_policy_override");
    EXPECT_EQ(decision["process_id"], kPid);
    EXPECT_EQ(decision["app_name"], "game");
    EXPECT_EQ(decision["user_sid"], "1001");
    EXPECT_EQ(decision["executable_path"], "/usr/games/game");
    EXPECT_EQ(decision["is_trusted_location"], true);
    EXPECT_EQ(decision["is_os_component"], false);
    // One line per action after the start's own.
    EXPECT_EQ(decision["action_count"].get<std::size_t>() + 1, decisions.size());
    EXPECT_THAT(fieldOf("process_decision", "action_type"), Contains("terminate_processes"));

    ASSERT_THAT(enforcer.calls(), SizeIs(1));
    EXPECT_EQ(enforcer.calls()[0].processId, kPid);
    EXPECT_EQ(enforcer.calls()[0].appName, "app:game");
    EXPECT_EQ(enforcer.calls()[0].userSid, "1001");
    // The engine's termination covers the process: the guard does not look at it.
    EXPECT_THAT(payloads("child_execution_guard_block"), IsEmpty());
}

TEST_F(ProcessStartTest, SubmitsTheStartWithTheProcessFacts) {
    writePolicy(policyBundle({appRule("game")}));
    inspector.put({.processId = kPid,
                   .owner = kChildUid,
                   .executablePath = "/Applications/Game.app/Contents/MacOS/Game Helper.app",
                   .creationUtc = kMorning - seconds(3)});
    bundles.byPath["/Applications/Game.app/Contents/MacOS/Game Helper.app"] = "com.example.game.helper";
    hosts.byPath["/Applications/Game.app/Contents/MacOS/Game Helper.app"] = "/Applications/Game.app/Contents/MacOS/Game";
    start();
    startProcess();

    const auto events = submittedEvents("process_started");
    ASSERT_THAT(events, SizeIs(1));
    EXPECT_EQ(events[0]["source"], "process_start");
    const Json& payload = events[0]["payload"];
    EXPECT_EQ(payload["platform"], "macos");
    EXPECT_EQ(payload["subject_platform_id"], "1001");
    EXPECT_EQ(payload["process_id"], kPid);
    EXPECT_EQ(payload["raw_process_name"], "game helper");
    EXPECT_EQ(payload["normalized_path"], "/Applications/Game.app/Contents/MacOS/Game Helper.app");
    EXPECT_EQ(payload["bundle_id"], "com.example.game.helper");
    EXPECT_EQ(payload["path_present"], true);
    EXPECT_EQ(payload["is_trusted_location"], true);
    EXPECT_EQ(payload["is_os_component"], false);
    EXPECT_EQ(payload["host_executable_path"], "/Applications/Game.app/Contents/MacOS/Game");
    EXPECT_FALSE(payload.contains("device_id") && !payload["device_id"].is_null());
    EXPECT_TRUE(seenAccounts->isSeen("1001"));
}

TEST_F(ProcessStartTest, DropsStartsWithoutOwnerOrPathAndTheDaemonsOwnPrograms) {
    writePolicy(policyBundle({appRule("game", {{"blocked_now", true}})}));
    inspector.put({.processId = 1, .owner = std::nullopt, .executablePath = "/usr/games/game"});
    inspector.put({.processId = 2, .owner = kChildUid, .executablePath = std::nullopt});
    inspector.put({.processId = 3, .owner = kChildUid, .executablePath = ""});
    inspector.putChild(4, (root / "bin/game").string());
    inspector.putChild(5, "/Applications/Norvale Lumisk.app/Contents/MacOS/game");
    start();
    for (std::int64_t pid = 1; pid <= 5; ++pid) startProcess(pid);
    settle();

    EXPECT_THAT(submittedEvents("process_started"), IsEmpty());
    EXPECT_THAT(payloads("process_decision"), IsEmpty());
    // A live child's process whose program cannot be read is only the guard's to judge: high-risk.
    EXPECT_THAT(enforcer.terminatedIds(), UnorderedElementsAre(2, 3));
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"),
                ElementsAre("blocked_high_risk_executable", "blocked_high_risk_executable"));
    // The owner is known for the process without a path: its account was seen all the same.
    EXPECT_TRUE(seenAccounts->isSeen("1001"));
}

TEST_F(ProcessStartTest, AToolInTheLogFolderUnderTheDataRootIsReportedAndGuarded) {
    writePolicy(policyBundle({}));
    const std::string tool = (root / "logs/em/tool").string();
    inspector.putChild(kPid, tool);
    start();
    startProcess();
    settle();

    ASSERT_THAT(submittedEvents("process_started"), SizeIs(1));
    const auto blocks = payloads("child_execution_guard_block");
    ASSERT_THAT(blocks, SizeIs(1));
    EXPECT_EQ(blocks[0]["normalized_path"], tool);
    EXPECT_EQ(blocks[0]["notice"], "notified");
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(kPid));
}

TEST_F(ProcessStartTest, AnUnverifiedPathIsNeverOwnNorClassedAndReachesTheGuardAsUnverified) {
    writePolicy(policyBundle({}));
    // It claims to be the daemon's own program, then a system program.
    inspector.put({.processId = 1, .owner = kChildUid, .executablePath = (root / "bin/agent").string(), .verified = false});
    inspector.put({.processId = 2, .owner = kChildUid, .executablePath = "/usr/bin/gedit", .verified = false});
    start();
    startProcess(1);
    startProcess(2);
    settle();

    const auto events = submittedEvents("process_started");
    ASSERT_THAT(events, SizeIs(2));
    for (const auto& event : events) {
        EXPECT_EQ(event["payload"]["is_trusted_location"], false);
        EXPECT_EQ(event["payload"]["is_os_component"], false);
    }
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"),
                ElementsAre("blocked_user_writable_path", "blocked_outside_trusted_roots"));
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 2));
}

TEST_F(ProcessStartTest, AFailedSubmissionIsLoggedAndTheGuardStillRuns) {
    writePolicy(policyBundle({}));
    inspector.putChild(kPid, "/tmp/tool");
    inspector.putChild(kPid + 1, "/usr/bin/gedit");
    start();
    library.failSubmits(true);
    startProcess(kPid);
    startProcess(kPid + 1);
    settle();

    const auto lines = logLines();
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_TRUE(lines[0].starts_with("Process-start submit failed: ")) << lines[0];
    EXPECT_THAT(payloads("process_decision"), IsEmpty());
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"), ElementsAre("blocked_user_writable_path"));
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(kPid));
}

TEST_F(ProcessStartTest, TheGuardLooksOnlyAtGuardedChildrenWhileItIsOn) {
    writePolicy(policyBundle({}, "1001"));
    inspector.putChild(1, "/tmp/tool", 1001);  // guarded by the policy and the settings
    inspector.putChild(2, "/tmp/tool", 1002);  // guarded by the settings only
    inspector.putChild(3, "/tmp/tool", 1003);  // guarded by nobody
    options.childExecutionGuardUserSids = {"1002"};
    start();
    for (std::int64_t pid = 1; pid <= 3; ++pid) startProcess(pid);
    settle();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 2));
}

TEST_F(ProcessStartTest, WatchedAccountsTakeThePlaceOfTheConfiguredList) {
    writePolicy(policyBundle({}, "1001"));
    inspector.putChild(1, "/tmp/tool", 1001);
    inspector.putChild(2, "/tmp/tool", 1002);
    inspector.putChild(3, "/tmp/tool", 1003);
    options.childExecutionGuardUserSids = {"1002"};
    withWatchedAccounts = true;
    watchedAccounts.set({"1003"});
    start();
    for (std::int64_t pid = 1; pid <= 3; ++pid) startProcess(pid);
    settle();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 3));
}

TEST_F(ProcessStartTest, AReconciliationChangesWhomTheGuardWatchesAtOnce) {
    writePolicy(policyBundle({}, "1001"));
    inspector.putChild(1, "/tmp/tool", 1002);
    inspector.putChild(2, "/tmp/tool", 1003);
    inspector.putChild(3, "/tmp/tool", 1002);
    const auto safeguards = root.write("vantor-safeguards.json", R"({"watchedAccountUids":["1002"]})");
    SafeguardsFileWatchedAccountStore store(safeguards.string());
    WatchedAccountSet live({"1002"});
    WatchedAccountReconciler reconciler(store, live, nullptr);
    watchedAccountSource = &live;
    start();
    startProcess(1);

    const auto bindings = nlohmann::json::parse(R"([{"user_sid":"1003"}])");
    ASSERT_EQ(reconciler
                  .reconcile(WatchedAccountBindings::parse(&bindings, 1000), std::nullopt, "mac-1", std::nullopt,
                             std::nullopt, "remote_policy_refresh")
                  .status,
              "applied");
    startProcess(2);
    startProcess(3);
    settle();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 2)) << "1002 no longer watched, 1003 now";
}

TEST_F(ProcessStartTest, TheGuardSwitchedOffEndsNothing) {
    writePolicy(policyBundle({}));
    inspector.putChild(kPid, "/tmp/tool");
    options.enableChildExecutionGuard = false;
    start();
    startProcess();
    settle();
    EXPECT_THAT(enforcer.calls(), IsEmpty());
    EXPECT_THAT(payloads("child_execution_guard_block"), IsEmpty());
}

TEST_F(ProcessStartTest, AWatchedAppIsAllowedOnlyFromItsOwnPathInAPlaceTheGuardAllows) {
    Json rule = appRule("game");
    rule["matchers"].push_back({{"type", "bundle_id_equals"}, {"value", "com.example.game"}});
    writePolicy(policyBundle({rule}));
    options.childExecutionAllowedPathPrefixes = {"/home/kid/Games/"};
    inspector.put({.processId = 1, .owner = kChildUid, .executablePath = "/home/kid/Games/Game.app/Contents/MacOS/x"});
    inspector.put({.processId = 2, .owner = kChildUid, .executablePath = "/home/kid/Games/Game.app/Contents/MacOS/x",
                   .verified = false});
    // The same identity read from a bundle the child made where the guard blocks programs.
    inspector.put({.processId = 3, .owner = kChildUid, .executablePath = "/tmp/Game.app/Contents/MacOS/x"});
    bundles.byPath["/home/kid/Games/Game.app/Contents/MacOS/x"] = "com.example.game";
    bundles.byPath["/tmp/Game.app/Contents/MacOS/x"] = "com.example.game";
    start();
    startProcess(1);
    startProcess(2);
    startProcess(3);
    settle();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(2, 3));
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"),
                ElementsAre("blocked_outside_trusted_roots", "blocked_user_writable_path"));
}

TEST_F(ProcessStartTest, AProgramInATrustedPlaceTheChildCanWriteIsBlockedAtItsStart) {
    writePolicy(policyBundle({}));
    childWriteAccess.writableFolders[kChildUid] = {"/opt/shared/"};
    inspector.putChild(1, "/opt/shared/game");
    inspector.putChild(2, "/opt/vendor/game");
    inspector.putChild(3, "/opt/shared/game", 1002);  // another account, which cannot write there
    options.childExecutionGuardUserSids = {"1001", "1002"};
    start();
    for (std::int64_t pid = 1; pid <= 3; ++pid) startProcess(pid);
    settle();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1));
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"), ElementsAre("blocked_user_writable_path"));
}

TEST_F(ProcessStartTest, AMissingPathIsBlockedByItsOwnRuleWhenTheSettingBlocksMissingPaths) {
    writePolicy(policyBundle({}));
    inspector.put({.processId = kPid, .owner = kChildUid, .executablePath = std::nullopt, .appName = "Mystery"});
    options.blockChildExecutablesWithMissingPath = true;
    start();
    startProcess();
    settle();

    EXPECT_THAT(submittedEvents(), IsEmpty());
    const auto blocks = payloads("child_execution_guard_block");
    ASSERT_THAT(blocks, SizeIs(1));
    EXPECT_EQ(blocks[0]["reason_code"], "blocked_missing_executable_path");
    EXPECT_EQ(blocks[0]["app_name"], "Mystery");
    EXPECT_EQ(blocks[0]["normalized_path"], "");
    ASSERT_THAT(publisher.notices(), SizeIs(1));
    EXPECT_EQ(publisher.notices()[0],
              (RecordingPublisher::Notice{"child_execution_blocked", "1001", "Mystery", "mystery", ""}));
}

TEST_F(ProcessStartTest, AGuardBlockPublishesItsNoticeUnderACooldown) {
    writePolicy(policyBundle({}));
    options.blockedNotificationCooldownSeconds = 60;
    for (std::int64_t pid = 1; pid <= 3; ++pid) inspector.putChild(pid, "/tmp/tool");
    bundles.byPath["/tmp/tool"] = "Com.Example.Tool";
    start();
    startProcess(1, 0);
    settle();
    startProcess(2, 59);
    settle();
    startProcess(3, 60);
    settle();

    EXPECT_THAT(fieldOf("child_execution_guard_block", "notice"), ElementsAre("notified", "cooldown", "notified"));
    ASSERT_THAT(publisher.notices(), SizeIs(2));
    EXPECT_EQ(publisher.notices()[0],
              (RecordingPublisher::Notice{"child_execution_blocked", "1001", "tool", "Com.Example.Tool", "/tmp/tool"}));
}

TEST_F(ProcessStartTest, WithoutACooldownEveryTerminatedBlockIsNoticedAndARefusalNever) {
    writePolicy(policyBundle({}));
    options.blockedNotificationCooldownSeconds = 0;
    for (std::int64_t pid = 1; pid <= 3; ++pid) inspector.putChild(pid, "/tmp/tool");
    start();
    startProcess(1);
    settle();
    startProcess(2);
    settle();
    enforcer.setAnswer(false);
    startProcess(3);
    settle();

    EXPECT_THAT(fieldOf("child_execution_guard_block", "notice"), ElementsAre("notified", "notified", "not_terminated"));
    EXPECT_THAT(publisher.kinds(), ElementsAre("child_execution_blocked", "child_execution_blocked"));
}

TEST_F(ProcessStartTest, RepeatedGuardBlocksEscalateWhenRelaunchAccountingIsOn) {
    writePolicy(policyBundle({}));
    options.relaunchSpamEscalationThreshold = 3;
    options.relaunchSpamWindowSeconds = 60;
    enforcer.setAnswer(false);  // counted even when the enforcer declines
    for (std::int64_t pid = 1; pid <= 3; ++pid) inspector.putChild(pid, "/tmp/Tool");
    start();
    for (std::int64_t pid = 1; pid <= 3; ++pid) {
        startProcess(pid, static_cast<double>(pid));
        settle();
    }

    const auto escalations = payloads("relaunch_spam_escalated");
    ASSERT_THAT(escalations, SizeIs(1));
    EXPECT_EQ(escalations[0]["subject_platform_id"], "1001");
    EXPECT_EQ(escalations[0]["tracking_key"], "tool");
    EXPECT_EQ(escalations[0]["attempts_in_window"], 3);
    EXPECT_EQ(publisher.notices(), (std::vector<RecordingPublisher::Notice>{{"blocked", "1001", "tool", "tool"}}));
}

TEST_F(ProcessStartTest, WithoutRelaunchAccountingNothingEscalates) {
    writePolicy(policyBundle({}));
    for (std::int64_t pid = 1; pid <= 5; ++pid) inspector.putChild(pid, "/tmp/tool");
    start();
    for (std::int64_t pid = 1; pid <= 5; ++pid) startProcess(pid);
    settle();
    EXPECT_THAT(payloads("relaunch_spam_escalated"), IsEmpty());
}

TEST_F(ProcessStartTest, AnEngineTerminationOfAnotherProcessLeavesTheGuardOn) {
    // The start of "game" ends nothing but itself; "/tmp/game" is still guarded on its own start.
    writePolicy(policyBundle({appRule("game", {{"blocked_now", true}})}));
    inspector.putChild(1, "/usr/games/game");
    inspector.putChild(2, "/tmp/other");
    start();
    startProcess(1);
    startProcess(2);
    settle();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 2));
    EXPECT_THAT(fieldOf("child_execution_guard_block", "app_name"), ElementsAre("other"));
}

// A child's program names and paths are private: only the engine decides which go to the parent.
class UnknownAppDefaultTest : public ProcessStartTest, public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(UnknownAppDefaultTest, RecordsNoCandidateTheEngineDidNotAskFor) {
    writePolicy(policyBundle({}, kChild, std::nullopt, 1, GetParam()));
    inspector.putChild(1, "/Applications/Paint.app/Contents/Helpers/Render");
    hosts.byPath["/Applications/Paint.app/Contents/Helpers/Render"] = "/Applications/Paint.app/Contents/MacOS/Paint";
    inspector.putChild(2, "/opt/tool/tool");
    start();
    startProcess(1, 5);
    startProcess(2);
    settle();
    EXPECT_THAT(candidates.entries(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(DefaultActions, UnknownAppDefaultTest,
                         ::testing::Values(std::optional<std::string>("ignore"), std::optional<std::string>("allow"),
                                           std::optional<std::string>()));

TEST_F(ProcessStartTest, TheEnginesCandidateActionIsRecordedOnce) {
    writePolicy(policyBundle({}));  // unknown apps: "track_only", which records candidates itself
    inspector.putChild(1, "/opt/tool/tool");
    start();
    startProcess(1);
    settle();
    const auto entries = candidates.entries();
    ASSERT_THAT(entries, SizeIs(1));
    EXPECT_EQ(entries[0].executablePath, "/opt/tool/tool");
    EXPECT_EQ(entries[0].blockReason, std::nullopt);
}

TEST_F(ProcessStartTest, AStopIsSubmittedEvenWhenItsOwnerIsGone) {
    writePolicy(policyBundle({}));
    inspector.putChild(1, "/usr/games/game");
    start();
    orchestrator->handleProcessStopped(1, at(1));
    orchestrator->handleProcessStopped(2, at(2));

    const auto stops = submittedEvents("process_stopped");
    ASSERT_THAT(stops, SizeIs(2));
    EXPECT_EQ(stops[0]["source"], "process_stop");
    EXPECT_EQ(stops[0]["payload"]["subject_platform_id"], "1001");
    EXPECT_EQ(stops[0]["payload"]["platform"], "macos");
    EXPECT_EQ(stops[1]["payload"]["process_id"], 2);
    EXPECT_TRUE(!stops[1]["payload"].contains("subject_platform_id") || stops[1]["payload"]["subject_platform_id"].is_null());

    library.failSubmits(true);
    orchestrator->handleProcessStopped(3, at(3));
    const auto lines = logLines();
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_TRUE(lines[0].starts_with("Process-stop submit failed: ")) << lines[0];
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
