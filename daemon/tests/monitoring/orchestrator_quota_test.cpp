// The quota tick, the usage flush and the device-lock watchdog, against the real engine and the
// real device-lock coordinator.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lock_clock/session_logout_executor.hpp"
#include "orchestrator_spoilable_engine.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kToday = "2026-03-14";

// A game limited to five minutes a day, counted in the background too (nothing reports a
// foreground here).
Json kidgameRule() {
    return appRule("kidgame", {{"daily_limit_minutes", 5},
                               {"allowed_path_prefixes", {"/srv/games"}},
                               {"usage_accounting", {{"billable_components", {"foreground", "background"}}}}});
}

// The same policy for 1001 and 501.
std::string twoChildren(const std::vector<Json>& rules) {
    Json bundle = Json::parse(policyBundle(rules));
    Json second = bundle["child_policy_sets"][0];
    second["subject_platform_id"] = "501";
    bundle["child_policy_sets"].push_back(second);
    return bundle.dump();
}

class OrchestratorQuotaTest : public SpoilableEngineTest {
protected:
    // The game lies outside the trusted roots, in a folder the child may run from.
    OrchestratorQuotaTest() { options.childExecutionAllowedPathPrefixes = {"/srv/games/"}; }

    // The child's game, started at kMorning and seen by the orchestrator, with 10 s left.
    void startKidgame(MonitorOrchestrator& orchestrator, std::int64_t pid) {
        inspector.putChild(pid, "/srv/games/kidgame");
        orchestrator.handleProcessStarted(pid, kMorning);
        ASSERT_THAT(enforcer.calls(), IsEmpty()) << "the game may run at first";
        // Most of the day's game time was used up earlier.
        ASSERT_TRUE(engine().setUsage(kChild, "app:kidgame", kToday, 290).has_value());
    }
    // The child in front of the console, unlocked, so no accounting pauses its use.
    void childOnConsole() {
        console.set(std::vector<ConsoleSession>{
            {.uid = kChildUid, .userName = "kid", .onConsole = true, .loginDone = true, .sessionId = 2}});
    }
    std::size_t targetCount(const std::string& subject, Timestamp when) {
        const auto status = engine().queryStatus(subject, when, true);
        return status ? status->targets.size() : 0;
    }
    std::vector<std::string> usageKeys() const { return fieldOf("usage_accrued", "tracking_key"); }

    // A game running at the next flush, with the child in front: usage worth recording.
    MonitorOrchestrator& startFlushWithGame() {
        writePolicy(policyBundle({kidgameRule()}));
        childOnConsole();
        auto& orchestrator = start();
        startKidgame(orchestrator, 50);
        return orchestrator;
    }
    void expectNoSnapshotNorUsage(MonitorOrchestrator& orchestrator) {
        orchestrator.awaitPendingTerminations();
        EXPECT_THAT(logLines(), Contains(StartsWith("Usage flush failed: ")));
        EXPECT_FALSE(fs::is_regular_file(paths.coreSnapshotFile));
        EXPECT_THAT(payloads("usage_accrued"), IsEmpty());
        ASSERT_EQ(observedLibrary.requests("tick").size(), 1u);
        EXPECT_THAT(observedLibrary.requests("tick")[0], HasSubstr("\"usage_flush\"")) << "the flush ticked before it exported";
    }
};

// ---- the quota tick ----

TEST_F(OrchestratorQuotaTest, AQuietTickWritesNoRecordButStillDoesItsOtherSteps) {
    options.enableDemoStatusFile = true;
    writePolicy(policyBundle({appRule("kidgame")}));
    start().evaluateActiveSessions(at(0), std::nullopt);

    ASSERT_EQ(observedLibrary.requests("tick").size(), 1u);
    EXPECT_THAT(observedLibrary.requests("tick")[0], HasSubstr("\"quota_check\""));
    EXPECT_THAT(payloads("quota_evaluated"), IsEmpty());
    EXPECT_THAT(lumisk.names(), ElementsAre("stopSilentWebVisits"));
    EXPECT_TRUE(fs::exists(paths.demoStatusFile));
}

// The lifecycle watcher reads one program of each other person's account only; it must hear of a
// child as soon as the policy or the parent's watched accounts name it.
TEST_F(OrchestratorQuotaTest, EveryTickPublishesTheGuardedAccountsToTheLifecycleWatcher) {
    writePolicy(twoChildren({kidgameRule()}));
    withWatchedAccounts = true;
    watchedAccounts.set({"1500"});
    auto& orchestrator = start();
    orchestrator.evaluateActiveSessions(kMorning, std::nullopt);
    for (const std::uint32_t uid : {1001u, 501u, 1500u}) EXPECT_TRUE(watchedPersons.contains(uid)) << uid;
    EXPECT_FALSE(watchedPersons.contains(2000));

    watchedAccounts.set({"2000"});
    orchestrator.evaluateActiveSessions(kMorning + std::chrono::seconds(5), std::nullopt);
    EXPECT_TRUE(watchedPersons.contains(2000));
    EXPECT_FALSE(watchedPersons.contains(1500));
}

TEST_F(OrchestratorQuotaTest, AParentsCommandRecordsEveryTargetOfEveryChild) {
    writePolicy(twoChildren({appRule("kidgame"), appRule("music")}));
    start().evaluateActiveSessions(at(1), "c1");

    const auto records = payloads("quota_evaluated");
    const std::size_t own = targetCount("1001", at(1));
    ASSERT_GT(own, 0u);
    ASSERT_EQ(records.size(), own + targetCount("501", at(1)));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].dump());
        EXPECT_EQ(records[i].at("user_sid"), i < own ? "1001" : "501");
        EXPECT_EQ(records[i].at("subject_platform_id"), records[i].at("user_sid"));
        EXPECT_EQ(records[i].at("cause"), "remote_command");
        EXPECT_EQ(records[i].at("command_id"), "c1");
        EXPECT_THAT(records[i].at("evaluation_utc").get<std::string>(), StartsWith("2026-03-14T10:00:01"));
        for (const char* key : {"persisted_usage", "live_usage", "total_usage"}) {
            EXPECT_TRUE(records[i].at(key).contains("locked_seconds")) << key;
        }
    }
    for (const auto& query : observedLibrary.requests("queryStatus")) {
        EXPECT_EQ(Json::parse(query).at("include_runtime_ids"), true) << "the runtime ids are asked for";
    }
}

TEST_F(OrchestratorQuotaTest, ATickThatActsRecordsAsATickAndCarriesTheActionsOut) {
    writePolicy(policyBundle({kidgameRule()}));
    auto& orchestrator = start();
    startKidgame(orchestrator, 50);
    orchestrator.evaluateActiveSessions(at(30), std::nullopt);
    orchestrator.awaitPendingTerminations();

    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(50));
    const auto records = payloads("quota_evaluated");
    ASSERT_THAT(records, Not(IsEmpty()));
    for (const auto& record : records) {
        EXPECT_EQ(record.at("cause"), "quota_tick");
        EXPECT_FALSE(record.contains("command_id"));
    }
}

TEST_F(OrchestratorQuotaTest, AChildWhoseStatusCannotBeReadIsLeftOut) {
    writePolicy(twoChildren({appRule("kidgame")}));
    observedLibrary.standInStatusOf("501", "not a status");
    start().evaluateActiveSessions(at(0), "c1");

    EXPECT_THAT(fieldOf("quota_evaluated", "user_sid"), Each("1001"));
    EXPECT_THAT(fieldOf("quota_evaluated", "user_sid"), Not(IsEmpty()));
}

TEST_F(OrchestratorQuotaTest, AFailedTickIsLoggedAndEndsTheEvaluation) {
    options.enableDemoStatusFile = true;
    writePolicy(policyBundle({appRule("kidgame")}));
    auto& orchestrator = start();
    spoilable.spoilTicks(1);
    orchestrator.evaluateActiveSessions(at(0), "c1");

    EXPECT_THAT(logLines(), Contains(StartsWith("Quota tick failed: ")));
    EXPECT_THAT(payloads("quota_evaluated"), IsEmpty());
    EXPECT_FALSE(fs::exists(paths.demoStatusFile));
}

// When the running game uses up its time, as the last start or quota check found it: from its
// start the whole limit, after the check the few seconds left; none once it is blocked.
TEST_F(OrchestratorQuotaTest, TheNextRunOutIsWhenARunningLimitedProgramUsesUpItsTime) {
    writePolicy(policyBundle({kidgameRule(), appRule("music")}));
    auto& orchestrator = start();
    EXPECT_EQ(orchestrator.nextLimitRunOut(), std::nullopt) << "nothing runs";
    startKidgame(orchestrator, 50);
    EXPECT_EQ(orchestrator.nextLimitRunOut(), at(300)) << "the whole five minutes from its start";

    orchestrator.evaluateActiveSessions(at(2), std::nullopt);
    const auto status = engine().queryStatus(kChild, at(2), false);
    ASSERT_TRUE(status.has_value());
    std::int64_t left = 0;
    for (const auto& target : status->targets) {
        if (target.trackingKey == "app:kidgame") left = target.remainingSeconds;
    }
    ASSERT_GE(left, 1);
    ASSERT_LE(left, 10);
    EXPECT_EQ(orchestrator.nextLimitRunOut(), at(2) + seconds(left));

    orchestrator.evaluateActiveSessions(at(2) + seconds(left), std::nullopt);
    orchestrator.awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(50));
    EXPECT_EQ(orchestrator.nextLimitRunOut(), std::nullopt) << "the used-up game counts down no more";
}

// ---- the usage flush ----

TEST_F(OrchestratorQuotaTest, AFlushSavesTheEngineAndRecordsTheChildsUsage) {
    writePolicy(policyBundle({appRule("kidgame"), appRule("music")}, kChild, Json{{"device_daily_limit_minutes", 60}}));
    ASSERT_TRUE(engine().setUsage(kChild, "app:music", kToday, 90).has_value());
    start().flushActiveUsage(at(0));

    ASSERT_TRUE(fs::exists(paths.coreSnapshotFile));
    std::ifstream saved(paths.coreSnapshotFile);
    EXPECT_EQ(Json::parse(saved).at("type"), "core_snapshot");
    EXPECT_THAT(submittedEvents("session_locked"), Not(IsEmpty())) << "console accounting comes first";

    EXPECT_THAT(usageKeys(), Contains("screen:device")) << "the device target is always reported";
    EXPECT_THAT(usageKeys(), Contains("app:music"));
    for (const auto& record : payloads("usage_accrued")) {
        if (record.at("tracking_key") != "app:music") continue;
        EXPECT_EQ(record.at("source"), "usage_flush");
        EXPECT_EQ(record.at("subject_platform_id"), "1001");
        EXPECT_EQ(record.at("foreground_seconds"), 90);
        EXPECT_EQ(record.at("alive_seconds"), 90);
        EXPECT_EQ(record.at("total_seconds"), 90);
        EXPECT_THAT(record.at("flush_utc").get<std::string>(), StartsWith("2026-03-14T10:00:00"));
    }
}

TEST_F(OrchestratorQuotaTest, OnlyTargetsWithSomethingToTellAreReported) {
    writePolicy(policyBundle({}));
    const auto target = [](std::string key, std::string state, Json total = Json::object()) {
        return Json{{"target_kind", key == "screen:device" ? "screen_time" : "app"},
                    {"tracking_key", key},
                    {"display_name", key},
                    {"state", state},
                    {"reason_code", "r"},
                    {"daily_limit_seconds", 600},
                    {"remaining_seconds", 600},
                    {"usage", {{"persisted", Json::object()}, {"live", Json::object()}, {"total", total},
                               {"billable_seconds", 0}}},
                    {"active_runtime_count", 0}};
    };
    Json unlocked = target("app:unlocked", "allowed");
    unlocked["temporary_unlock_until"] = "2026-03-14T12:00:00Z";
    const Json targets = Json::array({
        target("screen:device", "allowed"),                   // reported: the device
        target("app:quiet", "Allowed"),                       // skipped: allowed in any case, unused
        unlocked,                                             // reported: a temporary unlock
        target("app:blocked", "blocked"),                     // reported: not allowed
        target("app:idle", "allowed", {{"idle_seconds", 5}}),  // reported: idle time counts
        target("app:locked", "allowed", {{"locked_seconds", 1}}),
    });
    observedLibrary.standInStatusOf(std::string(kChild), Json{{"schema_version", 1},
                                                              {"type", "status_snapshot"},
                                                              {"generated_at_utc", "2026-03-14T10:00:00Z"},
                                                              {"subject_platform_id", kChild},
                                                              {"policy_revision", 1},
                                                              {"targets", targets},
                                                              {"time_extension_requests", Json::array()}}
                                                             .dump());
    start().flushActiveUsage(at(0));

    EXPECT_THAT(usageKeys(), ElementsAre("screen:device", "app:unlocked", "app:blocked", "app:idle", "app:locked"));
    const auto records = payloads("usage_accrued");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_THAT(records[1].at("temporary_unlock_until").get<std::string>(), StartsWith("2026-03-14T12:00:00"));
    EXPECT_FALSE(records[0].contains("temporary_unlock_until"));
    EXPECT_EQ(records[3].at("total_seconds"), 5);
    EXPECT_EQ(records[3].at("alive_seconds"), 0);
}

TEST_F(OrchestratorQuotaTest, AnExportFailureKeepsNoSnapshotAndRecordsNoUsage) {
    auto& orchestrator = startFlushWithGame();
    spoilable.spoilExports(1);
    orchestrator.flushActiveUsage(at(30));
    expectNoSnapshotNorUsage(orchestrator);
}

TEST_F(OrchestratorQuotaTest, ASaveFailureRecordsNoUsage) {
    auto& orchestrator = startFlushWithGame();
    fs::create_directories(paths.coreSnapshotFile);  // the snapshot's path is taken by a folder
    orchestrator.flushActiveUsage(at(30));
    expectNoSnapshotNorUsage(orchestrator);
}

TEST_F(OrchestratorQuotaTest, AFailedFlushTickSkipsTheSnapshot) {
    writePolicy(policyBundle({appRule("kidgame")}));
    auto& orchestrator = start();
    spoilable.spoilTicks(1);
    orchestrator.flushActiveUsage(at(0));

    EXPECT_THAT(logLines(), Contains(StartsWith("Usage flush failed: ")));
    EXPECT_THAT(observedLibrary.requests("exportSnapshot"), IsEmpty());
    EXPECT_FALSE(fs::exists(paths.coreSnapshotFile));
    EXPECT_THAT(payloads("usage_accrued"), IsEmpty());
}

// ---- the device-lock watchdog ----

// A login manager that must never be asked: the log-out runs dry.
class NeverTerminates final : public platform::LoginSessionTerminator {
public:
    std::expected<void, platform::TerminateFailure> terminateUser(std::uint32_t uid) const override {
        ADD_FAILURE() << "asked to end the sessions of " << uid;
        return {};
    }
};

class DeviceLockWatchdogTest : public OrchestratorQuotaTest {
protected:
    DeviceLockWatchdogTest() {
        options.enableRootLockFallback = true;
        writePolicy(policyBundle({}, kChild, Json{{"device_daily_limit_minutes", 60}}));
    }

    // Builds the orchestrator over a coordinator that records its cloud events, and `fallback` (when
    // given) in place of the recording log-out.
    MonitorOrchestrator& startWatching(DeviceLockFallbackEnforcing* fallback = nullptr) {
        dependencies();
        deviceLock = std::make_unique<DeviceLockCoordinator>(options, paths, *diagnostics, eventTracker(), &logSink);
        MonitorOrchestrator::Dependencies d = dependencies();
        if (fallback != nullptr) d.sessionLogoutExecutor = fallback;
        orchestrator = std::make_unique<MonitorOrchestrator>(d);
        return *orchestrator;
    }
    // The child's hour of device time used up twice over, or given back by the parent.
    void deviceTimeUsedUp(bool usedUp) {
        ASSERT_TRUE(engine().setUsage(kChild, "screen:device", kToday, usedUp ? 7200 : 0).has_value());
    }
    // A process of the child's in front, as its session agent reports it, in the child's session
    // on the console.
    void childInFront(MonitorOrchestrator& orchestrator) {
        childOnConsole();
        inspector.putChild(50, "/usr/bin/bash");
        orchestrator.ingestCompanionActivity(std::string(kChild), 50, 0.0, 300, at(0));
    }
    // The child's one session: in front, locked or not, remote, behind another user's; or none.
    void childSession(std::optional<ConsoleSession> session) {
        console.set(session ? std::vector<ConsoleSession>{*session} : std::vector<ConsoleSession>{});
    }
    static ConsoleSession sessionOfChild(bool onConsole, bool screenLocked = false, bool remote = false) {
        return {.uid = kChildUid, .userName = "kid", .onConsole = onConsole, .screenLocked = screenLocked,
                .loginDone = true, .sessionId = 2, .remote = remote};
    }
    // The child's session agent polls and is told to lock.
    void agentPolls(Timestamp when) {
        const auto status = engine().queryStatus(kChild, when, false);
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(deviceLock->isLockOwed(kChild, *status, when)) << "the test's lock is owed";
        deviceLock->evaluatePoll(kChild, true, *status, when);
    }
    std::vector<VantorEvent> lockFailures() const {
        std::vector<VantorEvent> out;
        for (auto& event : outbox->pendingEvents()) {
            if (event.kind == "lock_failed") out.push_back(std::move(event));
        }
        return out;
    }
    std::vector<std::string> logoutReasons() const {
        std::vector<std::string> out;
        for (const auto& [subject, reason] : logout.calls()) {
            EXPECT_EQ(subject, kChild);
            out.push_back(reason);
        }
        return out;
    }
};

TEST_F(DeviceLockWatchdogTest, FallsBackOncePerOwedLockWhenTheAgentFallsSilent) {
    auto& orchestrator = startWatching();
    childInFront(orchestrator);
    deviceTimeUsedUp(true);
    agentPolls(at(0));

    orchestrator.runDeviceLockWatchdog(at(20.0));
    EXPECT_THAT(logoutReasons(), IsEmpty()) << "20 s of silence is within the timeout";
    EXPECT_THAT(lockFailures(), IsEmpty());

    orchestrator.runDeviceLockWatchdog(at(20.5));
    EXPECT_THAT(logoutReasons(), ElementsAre("device lock owed; EM silent for 20s (timeout 20s)"));
    const auto failures = lockFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].platformAccountId, "1001");
    EXPECT_EQ(std::get<std::string>(failures[0].details.at("error").value), "em_not_polling");
    EXPECT_EQ(std::get<std::int64_t>(failures[0].details.at("em_silent_seconds").value), 20);

    orchestrator.runDeviceLockWatchdog(at(25));
    orchestrator.runDeviceLockWatchdog(at(60));
    EXPECT_EQ(logoutReasons().size(), 1u) << "once while the lock stays owed";

    deviceTimeUsedUp(false);
    orchestrator.runDeviceLockWatchdog(at(70));  // no lock owed: re-armed
    deviceTimeUsedUp(true);
    orchestrator.runDeviceLockWatchdog(at(80.9));
    EXPECT_THAT(logoutReasons(), ElementsAre("device lock owed; EM silent for 20s (timeout 20s)",
                                             "device lock owed; EM silent for 80s (timeout 20s)"));
    EXPECT_EQ(lockFailures().size(), 2u);
}

TEST_F(DeviceLockWatchdogTest, ATimeoutBelowOneSecondCountsAsOne) {
    options.deviceLockAckTimeoutSeconds = 0;
    auto& orchestrator = startWatching();
    childInFront(orchestrator);
    deviceTimeUsedUp(true);
    agentPolls(at(0));

    orchestrator.runDeviceLockWatchdog(at(1.0));
    EXPECT_THAT(logoutReasons(), IsEmpty());
    orchestrator.runDeviceLockWatchdog(at(1.5));
    EXPECT_THAT(logoutReasons(), ElementsAre("device lock owed; EM silent for 1s (timeout 1s)"));
}

TEST_F(DeviceLockWatchdogTest, ADemonstrationLockOfAChildWhoseAgentNeverPolledIsWatchedToo) {
    childSession(sessionOfChild(false));  // signed in, but not in front: only the demonstration counts
    auto& orchestrator = startWatching();
    deviceLock->executeDebugCommand(kChild, "debug_lock_now", std::nullopt, std::nullopt, at(0));
    orchestrator.runDeviceLockWatchdog(at(1));

    EXPECT_THAT(logoutReasons(), ElementsAre("device lock owed; EM has never polled"));
}

TEST_F(DeviceLockWatchdogTest, AChildAtTheMachineIsLoggedOutWithoutItsAgentEverPolling) {
    struct Case {
        const char* name;
        std::optional<std::vector<ConsoleSession>> console;  // none: no login manager answers
        bool runsAProgram;
        bool loggedOut;
    };
    const Case cases[] = {
        {"in front", std::vector{sessionOfChild(true)}, false, true},
        {"in front with a locked hint", std::vector{sessionOfChild(true, true)}, false, true},
        {"remote", std::vector{sessionOfChild(true, false, true)}, false, true},
        {"behind another user", std::vector{sessionOfChild(false)}, true, false},
        {"not signed in", std::vector<ConsoleSession>{}, true, false},
        // Without a login manager the engine counts a child's running programs as time at the
        // machine, and the watchdog follows the same view.
        {"no login manager, a program running", std::nullopt, true, true},
        {"no login manager, nothing running", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orchestrator.reset();
        deviceLock.reset();
        outbox.reset();
        tracker.reset();
        fs::remove(paths.vantorEventOutboxFile);
        console.set(c.console);
        inspector.remove(60);
        if (c.runsAProgram) inspector.putChild(60, "/srv/games/kidgame");
        const std::size_t before = logout.calls().size();
        auto& watchdog = startWatching();
        deviceTimeUsedUp(true);

        watchdog.runDeviceLockWatchdog(at(1));
        const auto reasons = logoutReasons();
        if (!c.loggedOut) {
            EXPECT_EQ(reasons.size(), before);
            EXPECT_THAT(lockFailures(), IsEmpty());
            continue;
        }
        ASSERT_EQ(reasons.size(), before + 1);
        EXPECT_EQ(reasons.back(), "device lock owed; EM has never polled");
        const auto failures = lockFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].details, (VantorEventDetails{{"error", "em_not_polling"},
                                                           {"reason_code", "screen_time_exhausted"}}));
        watchdog.runDeviceLockWatchdog(at(30));
        EXPECT_EQ(logoutReasons().size(), before + 1) << "once while the child stays";
    }
}

TEST_F(DeviceLockWatchdogTest, AChildLoggedOutIsLoggedOutAgainWhenItSignsInAgainWhileTheLockIsOwed) {
    auto& orchestrator = startWatching();
    childInFront(orchestrator);  // its agent reported the foreground once and never polled
    deviceTimeUsedUp(true);
    orchestrator.runDeviceLockWatchdog(at(21));
    ASSERT_THAT(logoutReasons(), ElementsAre("device lock owed; EM has never polled"));

    // Logged out: the foreground its agent once reported leads to no further log-out.
    childSession(std::nullopt);
    orchestrator.runDeviceLockWatchdog(at(30));
    orchestrator.runDeviceLockWatchdog(at(40));
    EXPECT_EQ(logoutReasons().size(), 1u);

    // Back, with the lock still owed, on a text console this time: logged out again.
    childSession(sessionOfChild(true));
    orchestrator.runDeviceLockWatchdog(at(50));
    orchestrator.runDeviceLockWatchdog(at(60));
    EXPECT_THAT(logoutReasons(), ElementsAre("device lock owed; EM has never polled",
                                             "device lock owed; EM has never polled"));
    EXPECT_EQ(lockFailures().size(), 2u);
}

TEST_F(DeviceLockWatchdogTest, WithoutALoginManagerAChildWhoseProgramsRunGetsTheDryRunLogOut) {
    console.set(std::nullopt);
    inspector.putChild(60, "/srv/games/kidgame");
    dependencies();
    NeverTerminates terminator;
    SessionLogoutExecutor dryRun({.dryRun = true, .firstPersonUid = 1000}, *diagnostics, terminator, &logSink);
    auto& orchestrator = startWatching(&dryRun);
    deviceTimeUsedUp(true);

    orchestrator.runDeviceLockWatchdog(at(1));
    EXPECT_THAT(payloads("device_lock_fallback_dry_run"),
                ElementsAre(Json{{"subject_platform_id", "1001"},
                                 {"action", "loginctl terminate-user 1001"},
                                 {"reason", "device lock owed; EM has never polled"},
                                 {"dry_run", true}}));
    EXPECT_EQ(lockFailures().size(), 1u);
}

TEST_F(DeviceLockWatchdogTest, AChildNeitherInFrontNorInADemonstrationIsNotExamined) {
    auto& orchestrator = startWatching();
    deviceTimeUsedUp(true);
    agentPolls(at(0));
    orchestrator.runDeviceLockWatchdog(at(60));

    EXPECT_THAT(logoutReasons(), IsEmpty());
    EXPECT_THAT(lockFailures(), IsEmpty());
}

TEST_F(DeviceLockWatchdogTest, SwitchedOffItDoesNothing) {
    options.enableRootLockFallback = false;
    auto& orchestrator = startWatching();
    childInFront(orchestrator);
    deviceTimeUsedUp(true);
    agentPolls(at(0));
    orchestrator.runDeviceLockWatchdog(at(60));

    EXPECT_THAT(logoutReasons(), IsEmpty());
}

TEST_F(DeviceLockWatchdogTest, AFailedStatusQueryIsLoggedAndChangesNothing) {
    auto& orchestrator = startWatching();
    childInFront(orchestrator);
    deviceTimeUsedUp(true);
    agentPolls(at(0));

    spoilable.spoilStatusQueries(1);
    orchestrator.runDeviceLockWatchdog(at(30));
    EXPECT_THAT(logLines(), Contains(StartsWith("device-lock watchdog status query failed for 1001: ")));
    EXPECT_THAT(logoutReasons(), IsEmpty());

    orchestrator.runDeviceLockWatchdog(at(31));
    spoilable.spoilStatusQueries(1);
    orchestrator.runDeviceLockWatchdog(at(32));  // the subject stays marked
    orchestrator.runDeviceLockWatchdog(at(33));
    EXPECT_THAT(logoutReasons(), ElementsAre("device lock owed; EM silent for 31s (timeout 20s)"));
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
