// A child's usage report built from hand-made engine status and snapshots, held to golden JSON;
// and the children that a cached policy bundle binds.

#include "cloud/sync/remote_usage_snapshot_mapper.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;
using Json = contracts::coding::Json;
namespace Mapper = RemoteUsageSnapshotMapper;

// 2026-03-04T10:15:30.750Z, 1772619330 seconds after 1970.
const Timestamp reportMoment = sys_days(2026y / March / 4) + hours(10) + minutes(15) + seconds(30) + milliseconds(750);

Json encoded(const RemoteUsageSnapshotRequest& report) {
    const auto json = contracts::coding::Encoder(contracts::coding::Style{}).encodeJson(report);
    EXPECT_TRUE(json.has_value());
    return json.value_or(Json());
}

// The JSON text of the report as the writer makes it, compared with a golden text (parsed, so the
// golden may be laid out for reading); absent members must be left out, never null.
void expectGolden(const Json& actual, std::string_view golden) {
    const Json expected = Json::parse(golden);
    EXPECT_EQ(actual, expected) << "actual:   " << actual.dump() << "\nexpected: " << expected.dump();
}

PolicyCoreStatusTarget statusTarget(std::string kind, std::string key, std::string state = "idle") {
    return {.trackingKey = std::move(key),
            .state = std::move(state),
            .reasonCode = "allowed_tracking_started",
            .dailyLimitSeconds = 3600,
            .remainingSeconds = 1800,
            .targetKind = std::move(kind),
            .displayName = "Name",
            .usage = {.total = {.foregroundSeconds = 1200, .backgroundSeconds = 30, .idleSeconds = 20, .lockedSeconds = 10},
                      .billableSeconds = 1230}};
}

PolicyCoreStatusSnapshot statusOf(std::vector<PolicyCoreStatusTarget> targets, std::int64_t revision = 7) {
    return {.targets = std::move(targets), .subjectPlatformId = "501", .policyRevision = revision};
}

RemoteUsageSnapshotRequest reportFor(const PolicyCoreStatusSnapshot& status, const Json& snapshot = Json::object(),
                                     std::string_view subject = "501") {
    return Mapper::buildReport(subject, "2026-03-04", reportMoment, status, snapshot);
}

// ---------------------------------------------------------------------------------------------
// The document

TEST(RemoteUsageReport, EmptyInputsGiveEveryAlwaysPresentMember) {
    // A snapshot that is no object counts as empty; a blank runtime session id as none.
    for (const Json& snapshot : {Json::object(), Json::array(), Json("core_snapshot"), Json()}) {
        const auto report =
            Mapper::buildReport(" 501\n", " 2026-03-04 ", reportMoment, statusOf({}), snapshot, std::string_view(" \t"));
        expectGolden(encoded(report), R"({
            "schema_version": 1, "report_id": "monitor-501-20260304T101530Z", "report_sequence": 1772619330,
            "child_platform_id": "501", "usage_date": "2026-03-04", "policy_revision": 7,
            "generated_at": "2026-03-04T10:15:30Z", "targets": [],
            "status": {"active_targets": [], "warnings": [], "blocked_targets": [],
                       "remaining_time_snapshot": {"generated_at_utc": "2026-03-04T10:15:30Z",
                                                   "subject_platform_id": "501", "policy_revision": 7,
                                                   "targets": []}}})");
    }
}

TEST(RemoteUsageReport, AWholeDocumentMatchesItsGolden) {
    auto app = statusTarget(" App ", " app:game ", "ACTIVE");
    app.displayName = " Game ";
    app.remainingSeconds = -30;
    app.dailyLimitSeconds = -1;
    app.usage.total.foregroundSeconds = -5;
    app.usage.billableSeconds = -7;
    app.activeRuntimeCount = 2;
    app.activeRuntimeIds = std::vector<std::int64_t>{101, 102};
    auto screen = statusTarget("Screen_Time", "SCREEN:GLOBAL", "Blocked_Quota_Exhausted");
    screen.remainingSeconds = 0;
    auto category = statusTarget("category", "web:category:games", "allowed");
    category.activeRuntimeCount = 1;
    const auto blank = statusTarget("app", " \t ", "active");

    const Json snapshot = Json::parse(R"({
        "user_activity": [{"subject_platform_id": "501", "foreground_process_id": 101}],
        "active_processes": [{"subject_platform_id": "501", "process_id": 101, "raw_process_name": "game",
                              "app_tracking_key": "app:game", "display_name": "Game", "bin_path": "/opt/game/game",
                              "process_started_at_utc": "2026-03-04T09:00:00Z"}],
        "warning_state": [{"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": "app:game",
                           "threshold_seconds": 300}]})");
    auto report = Mapper::buildReport("501", "2026-03-04", reportMoment, statusOf({app, screen, category, blank}),
                                      snapshot, std::string_view(" run-1 "));

    const std::string appStatus = R"({"target_kind": "App", "tracking_key": "app:game", "display_name": " Game ",
        "state": "ACTIVE", "reason_code": "allowed_tracking_started", "daily_limit_seconds": 0,
        "remaining_seconds": 0, "billable_seconds": 0, "active_runtime_count": 2, "active_runtime_ids": [101, 102]})";
    const std::string screenStatus = R"({"target_kind": "Screen_Time", "tracking_key": "SCREEN:GLOBAL",
        "display_name": "Name", "state": "Blocked_Quota_Exhausted", "reason_code": "allowed_tracking_started",
        "daily_limit_seconds": 3600, "remaining_seconds": 0, "billable_seconds": 1230, "active_runtime_count": 0,
        "active_runtime_ids": []})";
    const std::string categoryStatus = R"({"target_kind": "category", "tracking_key": "web:category:games",
        "display_name": "Name", "state": "allowed", "reason_code": "allowed_tracking_started",
        "daily_limit_seconds": 3600, "remaining_seconds": 1800, "billable_seconds": 1230, "active_runtime_count": 1,
        "active_runtime_ids": []})";
    expectGolden(encoded(report), R"({
        "schema_version": 1, "report_id": "monitor-501-20260304T101530Z", "report_sequence": 1772619330,
        "child_platform_id": "501", "runtime_session_id": "run-1", "usage_date": "2026-03-04",
        "policy_revision": 7, "generated_at": "2026-03-04T10:15:30Z",
        "targets": [
            {"target_kind": "app", "tracking_key": "app:game", "foreground_seconds": 0, "background_seconds": 30,
             "idle_seconds": 20, "locked_seconds": 10, "billable_seconds": 0},
            {"target_kind": "global", "tracking_key": "SCREEN:GLOBAL", "foreground_seconds": 1200,
             "background_seconds": 30, "idle_seconds": 20, "locked_seconds": 10, "billable_seconds": 1230}],
        "status": {
            "active_foreground_process": {"process_id": 101, "raw_process_name": "game",
                "tracking_key": "app:game", "display_name": "Game", "bin_path": "/opt/game/game",
                "process_started_at_utc": "2026-03-04T09:00:00Z"},
            "active_targets": [)" + appStatus + "," + categoryStatus + R"(],
            "warnings": [{"target_kind": "App", "tracking_key": "app:game", "display_name": " Game ",
                          "usage_date": "2026-03-04", "threshold_seconds": 300, "remaining_seconds": 0}],
            "blocked_targets": [)" + screenStatus + R"(],
            "remaining_time_snapshot": {"generated_at_utc": "2026-03-04T10:15:30Z", "subject_platform_id": "501",
                "policy_revision": 7,
                "targets": [)" + appStatus + "," + screenStatus + "," + categoryStatus + R"(]}}})");
}

TEST(RemoteUsageReport, UsageKindsFollowTheKindRules) {
    const struct {
        const char* kind;
        const char* key;
        const char* reported;  // empty: not in "targets"
    } cases[] = {
        {" App ", "app:a", "app"},
        {"GROUP", "group:g", "group"},
        {"device", "screen:device", "device"},
        {"Global", "screen:global", "global"},
        {"web", "web:domain:example.com", "web"},
        {"Screen_Time", "SCREEN:GLOBAL", "global"},
        {" screen_time ", " screen:global ", "device"},  // the key is compared untrimmed
        {"screen_time", "screen:device", "device"},
        {"screen_time", "screen:other", "device"},
        {"category", "web:category:games", ""},
        {"apps", "app:a", ""},
        {"", "app:a", ""},
        {"app", "  ", ""},
    };
    for (const auto& c : cases) {
        const auto report = reportFor(statusOf({statusTarget(c.kind, c.key)}));
        if (std::string_view(c.reported).empty()) {
            EXPECT_TRUE(report.targets.empty()) << c.kind << " " << c.key;
            continue;
        }
        ASSERT_EQ(report.targets.size(), 1u) << c.kind << " " << c.key;
        EXPECT_EQ(report.targets[0].targetKind, c.reported) << c.kind << " " << c.key;
        EXPECT_EQ(report.targets[0].trackingKey, std::string(contracts::UnicodeText::trimmed(c.key)));
    }
}

TEST(RemoteUsageReport, ActiveAndBlockedTargetsFollowTheStateAndRunningCount) {
    const struct {
        const char* state;
        std::int64_t runtimeCount;
        bool active;
        bool blocked;
    } cases[] = {
        {"active", 0, true, false},           {"ACTIVE", 0, true, false},
        {"allowed", 2, true, false},          {"allowed", 0, false, false},
        {"allowed", -2, false, false},        {"idle", 0, false, false},
        {"Blocked_Quota_Exhausted", 0, false, true}, {"blocked", 1, true, true},
        {"unblocked", 0, false, false},       {" blocked", 0, false, false},
        {"active ", 0, false, false},
    };
    for (const auto& c : cases) {
        auto target = statusTarget("app", "app:a", c.state);
        target.activeRuntimeCount = c.runtimeCount;
        const auto report = reportFor(statusOf({target}));
        EXPECT_EQ(report.status.activeTargets.size(), c.active ? 1u : 0u) << c.state << " " << c.runtimeCount;
        EXPECT_EQ(report.status.blockedTargets.size(), c.blocked ? 1u : 0u) << c.state << " " << c.runtimeCount;
        ASSERT_EQ(report.status.remainingTimeSnapshot.targets.size(), 1u);
        EXPECT_EQ(report.status.remainingTimeSnapshot.targets[0].activeRuntimeCount, std::max<std::int64_t>(0, c.runtimeCount));
    }
}

TEST(RemoteUsageReport, TheReportIdNamesTheSanitisedChildAndTheSecond) {
    const struct {
        const char* subject;
        const char* childPlatformId;
        const char* reportId;
    } cases[] = {
        {" 501 ", "501", "monitor-501-20260304T101530Z"},
        {"kid one", "kid one", "monitor-kid_one-20260304T101530Z"},
        {"Zo\u00e9", "Zo\u00e9", "monitor-Zo_-20260304T101530Z"},          // precomposed é
        {"Zoe\u0301", "Zoe\u0301", "monitor-Zo_-20260304T101530Z"},        // e + combining accent: one character
        {"a\r\nb", "a\r\nb", "monitor-a_b-20260304T101530Z"},              // CR LF is one character
        {"a\n\rb", "a\n\rb", "monitor-a__b-20260304T101530Z"},
        {"a//b", "a//b", "monitor-a__b-20260304T101530Z"},                 // runs are not merged
        {"x.y-z_9", "x.y-z_9", "monitor-x.y-z_9-20260304T101530Z"},
        {"\u65e5\u672c", "\u65e5\u672c", "monitor-__-20260304T101530Z"},
        {"\U0001F468\u200D\U0001F467", "\U0001F468\u200D\U0001F467", "monitor-_-20260304T101530Z"},
        {"a\xff" "b", "a\xff" "b", "monitor-a_b-20260304T101530Z"},  // a byte that is no UTF-8
        {" \t", "", "monitor--20260304T101530Z"},
    };
    for (const auto& c : cases) {
        const auto report = reportFor(statusOf({}), Json::object(), c.subject);
        EXPECT_EQ(report.childPlatformId, c.childPlatformId) << c.subject;
        EXPECT_EQ(report.status.remainingTimeSnapshot.subjectPlatformId, c.childPlatformId) << c.subject;
        EXPECT_EQ(report.reportId, c.reportId) << c.subject;
    }
}

TEST(RemoteUsageReport, ReportsOfOneSecondShareTheirIdAndSequence) {
    const Timestamp second = sys_days(2026y / March / 4) + hours(10) + minutes(15) + seconds(30);
    const auto first = Mapper::buildReport("501", "2026-03-04", second, statusOf({}), Json::object());
    const auto later = Mapper::buildReport("501", "2026-03-04", second + microseconds(999'999), statusOf({}), Json::object());
    const auto next = Mapper::buildReport("501", "2026-03-04", second + seconds(1), statusOf({}), Json::object());
    EXPECT_EQ(first.reportId, later.reportId);
    EXPECT_EQ(first.reportSequence, later.reportSequence);
    EXPECT_EQ(first.generatedAt, later.generatedAt);
    EXPECT_NE(first.reportId, next.reportId);
    EXPECT_EQ(next.reportSequence, *first.reportSequence + 1);
}

TEST(RemoteUsageReport, TimesAreUtcTextsAndTheSequenceIsCutTowardZero) {
    const struct {
        Timestamp at;
        const char* utc;
        const char* compact;
        std::int64_t sequence;
    } cases[] = {
        {reportMoment, "2026-03-04T10:15:30Z", "20260304T101530Z", 1772619330},
        {Timestamp{}, "1970-01-01T00:00:00Z", "19700101T000000Z", 0},
        {Timestamp{} - milliseconds(500), "1969-12-31T23:59:59Z", "19691231T235959Z", 0},
        {Timestamp{} - milliseconds(1500), "1969-12-31T23:59:58Z", "19691231T235958Z", -1},
        {sys_days(2024y / February / 29) + hours(23) + minutes(59) + seconds(59), "2024-02-29T23:59:59Z",
         "20240229T235959Z", 1709251199},
    };
    for (const auto& c : cases) {
        const auto report = Mapper::buildReport("501", "d", c.at, statusOf({}), Json::object());
        EXPECT_EQ(report.generatedAt, c.utc);
        EXPECT_EQ(report.status.remainingTimeSnapshot.generatedAtUtc, c.utc);
        EXPECT_EQ(report.reportId, std::string("monitor-501-") + c.compact);
        EXPECT_EQ(report.reportSequence, c.sequence) << c.utc;
    }
}

// ---------------------------------------------------------------------------------------------
// The process in front

TEST(RemoteUsageReport, TheForegroundProcessComesFromTheChildsFirstActivityEntry) {
    const std::string process501 =
        R"({"subject_platform_id": "501", "process_id": 42, "raw_process_name": "game", "app_tracking_key": "app:game",
            "display_name": "Game", "bin_path": "/opt/game", "process_started_at_utc": "2026-03-04T09:00:00Z"})";
    const struct {
        const char* what;
        std::string snapshot;
        const char* expected;  // empty: no "active_foreground_process"
    } cases[] = {
        {"no activity", "{}", ""},
        {"activity of another type", R"({"user_activity": {"subject_platform_id": "501", "foreground_process_id": 42}})", ""},
        {"activity with an element that is no object",
         R"({"user_activity": [{"subject_platform_id": "501", "foreground_process_id": 42}, 5]})", ""},
        {"no entry of the child", R"({"user_activity": [{"subject_platform_id": "502", "foreground_process_id": 42}]})", ""},
        {"the first entry has no process, a later one has",
         R"({"user_activity": [{"subject_platform_id": "501"}, {"subject_platform_id": "501", "foreground_process_id": 42}]})",
         ""},
        {"a process id that is text", R"({"user_activity": [{"subject_platform_id": "501", "foreground_process_id": "42"}]})",
         ""},
        {"a process id with a fraction",
         R"({"user_activity": [{"subject_platform_id": "501", "foreground_process_id": 42.5}]})", ""},
        {"no process entry", R"({"user_activity": [{"subject_platform_id": "501", "foreground_process_id": 42}]})",
         R"({"process_id": 42})"},
        {"a whole real as the id, processes with an element that is no object",
         R"({"user_activity": [{"subject_platform_id": "501", "foreground_process_id": 42.0}],
             "active_processes": [)" + process501 + R"(, []]})",
         R"({"process_id": 42})"},
        {"the entry of the child's own process",
         R"({"user_activity": [{"subject_platform_id": "502", "foreground_process_id": 7},
                               {"subject_platform_id": "501", "foreground_process_id": 42}],
             "active_processes": [{"subject_platform_id": "502", "process_id": 42, "raw_process_name": "other"},
                                  {"subject_platform_id": "501", "process_id": 41, "raw_process_name": "other"},
                                  )" + process501 + R"(]})",
         R"({"process_id": 42, "raw_process_name": "game", "tracking_key": "app:game", "display_name": "Game",
             "bin_path": "/opt/game", "process_started_at_utc": "2026-03-04T09:00:00Z"})"},
        {"members of another type are left out",
         R"({"user_activity": [{"subject_platform_id": "501", "foreground_process_id": 42}],
             "active_processes": [{"subject_platform_id": "501", "process_id": 42, "raw_process_name": "game",
                                   "app_tracking_key": null, "display_name": 5, "bin_path": ["/opt"]}]})",
         R"({"process_id": 42, "raw_process_name": "game"})"},
    };
    for (const auto& c : cases) {
        const auto report = reportFor(statusOf({}), Json::parse(c.snapshot));
        const Json status = encoded(report)["status"];
        if (std::string_view(c.expected).empty()) {
            EXPECT_FALSE(status.contains("active_foreground_process")) << c.what;
            continue;
        }
        SCOPED_TRACE(c.what);
        expectGolden(status.value("active_foreground_process", Json()), c.expected);
    }
}

TEST(RemoteUsageReport, TheChildIsMatchedIgnoringCase) {
    const Json snapshot = Json::parse(R"({"user_activity": [{"subject_platform_id": "kid", "foreground_process_id": 9}],
        "active_processes": [{"subject_platform_id": "KID", "process_id": 9, "raw_process_name": "n"}],
        "warning_state": [{"subject_platform_id": "Kid", "usage_date": "2026-03-04", "tracking_key": "k"}]})");
    const auto report = reportFor(statusOf({}), snapshot, " KiD ");
    ASSERT_TRUE(report.status.activeForegroundProcess.has_value());
    EXPECT_EQ(report.status.activeForegroundProcess->rawProcessName, "n");
    EXPECT_EQ(report.status.warnings.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Warnings

TEST(RemoteUsageReport, WarningsAreTheChildsOfTheDayInKeyAndThresholdOrderWithTheirTargets) {
    auto game = statusTarget(" App ", "app:game");
    game.displayName = "Game";
    game.remainingSeconds = -10;
    auto first = statusTarget("app", "APP:B");
    first.displayName = "B first";
    auto second = statusTarget("group", "app:b");  // the later target of one lower-cased key wins
    second.displayName = "B second";
    second.remainingSeconds = 120;

    const Json snapshot = Json::parse(R"({"warning_state": [
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": "app:B", "threshold_seconds": 300},
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": " app:a ", "threshold_seconds": 600},
        {"subject_platform_id": "502", "usage_date": "2026-03-04", "tracking_key": "app:a", "threshold_seconds": 1},
        {"subject_platform_id": "501", "usage_date": "2026-03-03", "tracking_key": "app:a", "threshold_seconds": 2},
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": "app:a", "threshold_seconds": 60},
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": "  ", "threshold_seconds": 3},
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": 5, "threshold_seconds": 4},
        {"subject_platform_id": 501, "usage_date": "2026-03-04", "tracking_key": "app:a", "threshold_seconds": 5},
        {"subject_platform_id": "501", "tracking_key": "app:a", "threshold_seconds": 6},
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": "APP:GAME"},
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": "app:game", "threshold_seconds": "9"},
        {"subject_platform_id": "501", "usage_date": "2026-03-04", "tracking_key": "app:a", "threshold_seconds": 600.0}
    ]})");
    const auto report = reportFor(statusOf({game, first, second}), snapshot);
    expectGolden(encoded(report)["status"]["warnings"], R"([
        {"target_kind": "", "tracking_key": "app:a", "display_name": "app:a", "usage_date": "2026-03-04",
         "threshold_seconds": 60},
        {"target_kind": "", "tracking_key": "app:a", "display_name": "app:a", "usage_date": "2026-03-04",
         "threshold_seconds": 600},
        {"target_kind": "", "tracking_key": "app:a", "display_name": "app:a", "usage_date": "2026-03-04",
         "threshold_seconds": 600},
        {"target_kind": "group", "tracking_key": "app:B", "display_name": "B second", "usage_date": "2026-03-04",
         "threshold_seconds": 300, "remaining_seconds": 120},
        {"target_kind": "App", "tracking_key": "APP:GAME", "display_name": "Game", "usage_date": "2026-03-04",
         "threshold_seconds": 0, "remaining_seconds": 0},
        {"target_kind": "App", "tracking_key": "app:game", "display_name": "Game", "usage_date": "2026-03-04",
         "threshold_seconds": 0, "remaining_seconds": 0}
    ])");
}

TEST(RemoteUsageReport, WarningsKeepTheirOwnDateTextAndNeedAnArrayOfObjects) {
    const auto day = R"({"subject_platform_id": "501", "usage_date": "2026-03-04X", "tracking_key": "k"})";
    auto report = Mapper::buildReport("501", "2026-03-04x", reportMoment, statusOf({}),
                                      Json::parse(std::string(R"({"warning_state": [)") + day + "]}"));
    ASSERT_EQ(report.status.warnings.size(), 1u);
    EXPECT_EQ(report.status.warnings[0].usageDate, "2026-03-04X");

    for (const char* snapshot : {R"({"warning_state": {}})", R"({"warning_state": [{"subject_platform_id": "501",
             "usage_date": "2026-03-04", "tracking_key": "k"}, "k"]})"}) {
        report = reportFor(statusOf({}), Json::parse(snapshot));
        EXPECT_TRUE(report.status.warnings.empty()) << snapshot;
    }
}

// ---------------------------------------------------------------------------------------------
// Subject sets

TEST(RemoteUsageSubjects, TheBundleBindsItsChildrenInReadingOrder) {
    const struct {
        std::optional<std::string> bundle;
        std::vector<std::string> bound;
    } cases[] = {
        {std::nullopt, {}},
        {"not json", {}},
        {"[\"501\"]", {}},
        {"{}", {}},
        {R"({"child_policy_sets": [{"subject_platform_id": "A502"}], "child_policies": [{"user_sid": " 501"}],
             "child_bindings": [{"user_sid": "501"}]})",
         {"501", " 501", "A502"}},
        {R"({"child_bindings": {"user_sid": "1"}, "child_policies": [5, {"user_sid": 7}, {"sid": "8"}, {"user_sid": "9"},
             {"user_sid": "9"}], "child_policy_sets": [{"user_sid": "10", "subject_platform_id": ""}]})",
         {"9", "9", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mapper::boundSubjectPlatformIds(c.bundle), c.bound) << c.bundle.value_or("(none)");
    }
}

TEST(RemoteUsageSubjects, IdsAreTrimmedOnePerCaseAndSorted) {
    const struct {
        std::vector<std::string> ids;
        std::vector<std::string> collected;
    } cases[] = {
        {{"501", " 501", "A502"}, {"501", "A502"}},
        {{"ABC", "abc", "Abc"}, {"ABC"}},
        {{"b", " ", "", "\t\n", "a", "C"}, {"a", "b", "C"}},
        {{"\u00c9mile", "\u00e9mile", "zed"}, {"zed", "\u00c9mile"}},  // by scalar value of the lower-cased id
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapper::collectSubjectPlatformIds(c.ids), c.collected);
}

TEST(RemoteUsageSubjects, PendingChildrenAreThoseAlsoBound) {
    EXPECT_EQ(Mapper::boundPendingSubjects({"b", "A", "c"}, {"a", "B"}), (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(Mapper::boundPendingSubjects({" 501 ", "502", "501"}, {"501 "}), (std::vector<std::string>{"501"}));
    EXPECT_TRUE(Mapper::boundPendingSubjects({"501"}, {}).empty());
    EXPECT_TRUE(Mapper::boundPendingSubjects({}, {"501"}).empty());
}

}  // namespace
}  // namespace norvale::daemon
