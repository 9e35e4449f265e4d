#include "monitoring/monitoring_diagnostic_records.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;
using contracts::coding::Json;

const Timestamp kNoon = Timestamp{sys_days(year{2026} / 3 / 2)} + hours(12) + milliseconds(250);

// The payload as the log writes it, read back as an object.
template <class Record>
Json written(const Record& record) {
    return Json::parse(contracts::coding::Encoder(diagnosticStyle).encode(record).value());
}

PolicyCoreStatusTarget gameTarget() {
    PolicyCoreStatusTarget target;
    target.trackingKey = "app:game";
    target.state = "active";
    target.reasonCode = "allowed_tracking_started";
    target.dailyLimitSeconds = 3600;
    target.remainingSeconds = 1200;
    target.targetKind = "app";
    target.displayName = "Game";
    target.usage.persisted = {100, 20, 3, 4};
    target.usage.live = {10, 2, 0, 0};
    target.usage.total = {110, 22, 3, 4};
    target.usage.billableSeconds = 2400;
    return target;
}

TEST(MonitoringDiagnosticRecords, UsageAccruedSumsTheTotalsAndLeavesOutAnAbsentUnlock) {
    PolicyCoreStatusTarget target = gameTarget();
    const Json expected = {{"source", "usage_flush"},      {"flush_utc", "2026-03-02T12:00:00.250Z"},
                           {"subject_platform_id", "501"}, {"tracking_key", "app:game"},
                           {"display_name", "Game"},       {"target_kind", "app"},
                           {"foreground_seconds", 110},    {"background_seconds", 22},
                           {"idle_seconds", 3},            {"locked_seconds", 4},
                           {"alive_seconds", 132},         {"total_seconds", 139},
                           {"billable_seconds", 2400},     {"remaining_seconds", 1200},
                           {"daily_limit_seconds", 3600},  {"state", "active"},
                           {"reason_code", "allowed_tracking_started"}};
    EXPECT_EQ(written(UsageAccruedRecord::from("usage_flush", kNoon, "501", target)), expected);

    target.temporaryUnlockUntil = kNoon + minutes(30);
    Json unlocked = expected;
    unlocked["temporary_unlock_until"] = "2026-03-02T12:30:00.250Z";
    EXPECT_EQ(written(UsageAccruedRecord::from("usage_flush", kNoon, "501", target)), unlocked);

    target.usage.total = {INT64_MAX, 1, 0, 0};
    EXPECT_EQ(UsageAccruedRecord::from("usage_flush", kNoon, "501", target).aliveSeconds, INT64_MAX);
}

TEST(MonitoringDiagnosticRecords, QuotaEvaluationNamesItsCauseAndLeavesOutWhatIsAbsent) {
    PolicyCoreStatusTarget target = gameTarget();
    const Json tick = written(QuotaEvaluatedRecord::from("501", kNoon, std::nullopt, target));
    const Json expected = {
        {"user_sid", "501"},
        {"subject_platform_id", "501"},
        {"tracking_key", "app:game"},
        {"display_name", "Game"},
        {"target_kind", "app"},
        {"evaluation_utc", "2026-03-02T12:00:00.250Z"},
        {"cause", "quota_tick"},
        {"persisted_usage",
         {{"foreground_seconds", 100}, {"background_seconds", 20}, {"idle_seconds", 3}, {"locked_seconds", 4}}},
        {"live_usage", {{"foreground_seconds", 10}, {"background_seconds", 2}, {"idle_seconds", 0}, {"locked_seconds", 0}}},
        {"total_usage",
         {{"foreground_seconds", 110}, {"background_seconds", 22}, {"idle_seconds", 3}, {"locked_seconds", 4}}},
        {"billable_seconds", 2400},
        {"remaining_seconds", 1200},
        {"daily_limit_seconds", 3600},
        {"state", "active"},
        {"reason_code", "allowed_tracking_started"}};
    EXPECT_EQ(tick, expected);
    EXPECT_FALSE(tick.contains("command_id"));

    target.activeRuntimeIds = std::vector<std::int64_t>{4100, 4101};
    Json commanded = expected;
    commanded["cause"] = "remote_command";
    commanded["command_id"] = "cmd-7";
    commanded["process_ids"] = {4100, 4101};
    EXPECT_EQ(written(QuotaEvaluatedRecord::from("501", kNoon, "cmd-7", target)), commanded);
}

TEST(MonitoringDiagnosticRecords, ProcessDecisionLinesOfTheSweepTheStartAndTheActions) {
    EXPECT_EQ(written(SweepDiagnostic{.observed = 42}), (Json{{"source", "sweep"}, {"decision", "ok"}, {"observed", 42}}));

    for (const std::optional<std::string>& quiet : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                  std::optional<std::string>{"No_Action"},
                                                  std::optional<std::string>{"ALLOWED_TRACKING_STARTED"}}) {
        EXPECT_FALSE(ProcessDecisionDiagnostic::isWorthWriting(quiet)) << quiet.value_or("(none)");
    }
    EXPECT_TRUE(ProcessDecisionDiagnostic::isWorthWriting("blocked_quota_exhausted"));

    ProcessDecisionDiagnostic start{.processId = 4100, .appName = "game", .userSid = "501",
                                    .decision = "blocked_quota_exhausted", .actionCount = 2};
    const Json bare = {{"source", "process_start"}, {"process_id", 4100}, {"app_name", "game"}, {"user_sid", "501"},
                       {"decision", "blocked_quota_exhausted"}, {"action_count", 2}};
    EXPECT_EQ(written(start), bare);
    start.executablePath = "/usr/games/game";
    start.isOsComponent = false;
    start.isTrustedLocation = true;
    start.hostExecutablePath = "/opt/Game.app/Contents/MacOS/Game";
    Json full = bare;
    full["executable_path"] = "/usr/games/game";
    full["is_os_component"] = false;
    full["is_trusted_location"] = true;
    full["host_executable_path"] = "/opt/Game.app/Contents/MacOS/Game";
    EXPECT_EQ(written(start), full);

    EXPECT_EQ(written(ActionDiagnostic{"quota_check", "501", "app:game", "Game", "Terminate_Processes",
                                       "blocked_quota_exhausted"}),
              (Json{{"source", "quota_check"}, {"subject_platform_id", "501"}, {"tracking_key", "app:game"},
                    {"display_name", "Game"}, {"action_type", "Terminate_Processes"},
                    {"reason_code", "blocked_quota_exhausted"}}));
}

TEST(MonitoringDiagnosticRecords, ScreenTimeActivityAndForegroundChanges) {
    EXPECT_EQ(written(ScreenTimeActivityTrackedRecord{"sweep_screen_time", "501", 900, "Finder", kNoon - hours(1), kNoon}),
              (Json{{"source", "sweep_screen_time"}, {"user_sid", "501"}, {"process_id", 900},
                    {"raw_process_name", "Finder"}, {"activity_started_utc", "2026-03-02T11:00:00.250Z"},
                    {"observed_utc", "2026-03-02T12:00:00.250Z"}}));

    EXPECT_EQ(written(ForegroundChangedPipeEventDiagnostic{.userSid = "501", .source = "activity_probe"}),
              (Json{{"command", "foreground_changed"}, {"user_sid", "501"}, {"source", "activity_probe"}}));
    EXPECT_EQ(written(ForegroundChangedPipeEventDiagnostic{.foregroundProcessId = 77, .userSid = "501",
                                                           .source = "companion_activity"}),
              (Json{{"command", "foreground_changed"}, {"foreground_process_id", 77}, {"user_sid", "501"},
                    {"source", "companion_activity"}}));
}

TEST(MonitoringDiagnosticRecords, GuardBlocksAndEscalations) {
    const ChildExecutionGuardDecision pathless{true, std::nullopt, "blocked_missing_executable_path", "m"};
    EXPECT_EQ(written(ChildExecutionGuardDiagnostic::from("501", 4100, "tool", pathless,
                                                          ChildExecutionGuardDiagnostic::noticeNotTerminated)),
              (Json{{"subject_platform_id", "501"}, {"process_id", 4100}, {"app_name", "tool"},
                    {"normalized_path", ""}, {"reason_code", "blocked_missing_executable_path"},
                    {"notice", "not_terminated"}}));
    const ChildExecutionGuardDecision fromTmp{true, "/tmp/tool", "blocked_user_writable_path", "m"};
    EXPECT_EQ(written(ChildExecutionGuardDiagnostic::from("501", 4100, "tool", fromTmp,
                                                          ChildExecutionGuardDiagnostic::noticeNotified))["normalized_path"],
              "/tmp/tool");

    EXPECT_EQ(written(RelaunchSpamDiagnostic{"501", "app:game", 3}),
              (Json{{"subject_platform_id", "501"}, {"tracking_key", "app:game"}, {"attempts_in_window", 3}}));
}

TEST(MonitoringDiagnosticRecords, SoftTerminationRoundsTheRemainingDelayHalvesAwayFromZero) {
    struct Case {
        SoftTerminationDecision decision;
        double remaining;
        std::int64_t written;
    };
    for (const Case c : {Case{SoftTerminationDecision::scheduled, 60, 60}, Case{SoftTerminationDecision::pending, 12.5, 13},
                         Case{SoftTerminationDecision::pending, 12.4, 12}, Case{SoftTerminationDecision::pending, 0.5, 1}}) {
        const auto record = SoftTerminationDiagnostic::from("501", "app:game", {c.decision, c.remaining, kNoon});
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(written(*record),
                  (Json{{"subject_platform_id", "501"}, {"tracking_key", "app:game"},
                        {"decision", std::string(softTerminationDecisionText(c.decision))},
                        {"remaining_seconds", c.written}}));
    }
    EXPECT_EQ(SoftTerminationDiagnostic::from("501", "k", {SoftTerminationDecision::graceElapsed, 0, kNoon}), std::nullopt);
    EXPECT_EQ(SoftTerminationDiagnostic::from("501", "k", {}), std::nullopt);
}

TEST(MonitoringDiagnosticRecords, SessionLockStateFollowsTheAccountingState) {
    const struct {
        const char* state;
        bool locked;
        const char* eventType;
    } cases[] = {{"background", true, "session_locked"},
                 {"screen_locked", true, "session_locked"},
                 {"not_signed_in", true, "session_locked"},
                 {"on_console", false, "session_unlocked"}};
    for (const auto& c : cases) {
        EXPECT_EQ(written(SessionLockStateDiagnostic::from("501", c.state, kNoon, "unchanged")),
                  (Json{{"user_sid", "501"}, {"subject_platform_id", "501"}, {"is_locked", c.locked},
                        {"lock_source", c.state}, {"event_type", c.eventType},
                        {"observed_utc", "2026-03-02T12:00:00.250Z"}, {"decision", "unchanged"}}))
            << c.state;
    }
}

// The records reach the log through the one diagnostic writer, as the payload of a line.
TEST(MonitoringDiagnosticRecords, AreWrittenThroughTheDiagnosticLog) {
    testing::TemporaryDirectory folder;
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics log({.enabled = true, .filePath = folder / "logs/monitor.jsonl"}, clock, ::norvale::daemon::testing::systemFiles());
    log.write(DiagnosticEvent::processDecision, SweepDiagnostic{.observed = 42});
    log.write(DiagnosticEvent::softTerminationDeferred,
              *SoftTerminationDiagnostic::from("501", "app:game", {SoftTerminationDecision::pending, 12.5, kNoon}));

    std::istringstream lines(testing::TemporaryDirectory::read(folder / "logs/monitor.jsonl"));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(Json::parse(line)["event"], "process_decision");
    EXPECT_NE(line.find(R"("payload":{"decision":"ok","observed":42,"source":"sweep"})"), std::string::npos) << line;
    ASSERT_TRUE(std::getline(lines, line));
    const Json deferred = Json::parse(line);
    EXPECT_EQ(deferred["event"], "soft_termination_deferred");
    EXPECT_EQ(deferred["payload"]["remaining_seconds"], 13);
}

}  // namespace
}  // namespace norvale::daemon
