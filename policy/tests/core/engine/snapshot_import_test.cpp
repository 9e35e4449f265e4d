// Importing a snapshot: what replaces the runtime state and what stays, how entries are keyed and
// defaulted, the sessions implied by processes, and refusals that change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "doc/document.hpp"
#include "snapshot_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

CoreSnapshot empty_snapshot(std::int64_t revision = 0) {
    CoreSnapshot s;
    s.schema_version = 1;
    s.type = "core_snapshot";
    s.policy_revision = revision;
    return s;
}

SnapshotActiveProcess process_entry(std::int32_t pid, std::string subject, std::string app, std::string started,
                                    std::optional<std::string> group = std::nullopt) {
    SnapshotActiveProcess p;
    p.subject_platform_id = std::move(subject);
    p.app_tracking_key = app;
    p.app_key = app;
    p.display_name = app + " app";
    p.group_tracking_key = std::move(group);
    p.process_id = pid;
    p.process_started_at_utc = std::move(started);
    return p;
}

template <class Session = SnapshotAppSession>
Session session_entry(std::string subject, std::string key, std::string since) {
    return Session{std::move(subject), std::move(key), "Listed", std::move(since), std::nullopt, std::nullopt};
}

SnapshotImportResult imported(PolicyCore& core, CoreSnapshot snapshot) {
    auto result = core.import_snapshot(std::move(snapshot));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result.value_or(SnapshotImportResult{});
}

TEST(SnapshotImport, ReplacesTheRuntimeStateAndKeepsEverythingElse) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    make_busy(*core);
    core->runtime().group_visibility[build_session_key("1001", "group:kids")] = false;
    core->runtime().remote_usage_seconds[build_state_key("1001", "app:game", "2024-03-09")] = 900;
    ASSERT_TRUE(core->source_sequence_numbers().admit("monitor", 41));
    EXPECT_EQ(core->take_action_id(), "act-1");

    CoreSnapshot snapshot = empty_snapshot(99);
    snapshot.active_processes = {process_entry(7, "1001", "app:game", "2024-03-09T10:00:00Z"),
                                 process_entry(8, "1001", "app:game", "2024-03-09T10:01:00Z")};
    snapshot.usage_buckets = {{"1001", "app:game", "2024-03-09", fg(60)}};
    EXPECT_EQ(imported(*core, snapshot), (SnapshotImportResult{1, "snapshot_import_result", true, 99, 2, 1, true}));

    EXPECT_EQ(core->policy().policy_revision, 12) << "the document's revision is echoed, not applied";
    EXPECT_EQ(core->source_sequence_numbers().latest("monitor"), 41);
    EXPECT_EQ(core->take_action_id(), "act-2");
    const RuntimeState& runtime = core->runtime();
    EXPECT_TRUE(runtime.group_visibility.empty()) << "every group counts as visible again";
    EXPECT_TRUE(runtime.remote_usage_seconds.empty()) << "remote usage must be reported again";
    EXPECT_TRUE(runtime.time_extension_requests.empty());
    EXPECT_TRUE(runtime.pending_child_notifications.empty());
    EXPECT_TRUE(runtime.locked_subjects.empty());
    EXPECT_EQ(runtime.active_app_sessions.size(), 1u);
    EXPECT_TRUE(runtime.active_screen_sessions.empty()) << "processes never open screen sessions on import";
}

TEST(SnapshotImport, ProcessEntriesTakeDefaultsForWhatTheyLeaveOut) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    CoreSnapshot snapshot = empty_snapshot();
    snapshot.active_processes = {process_entry(7, "1001", "app:game", "2024-03-09T10:00:00Z")};
    imported(*core, snapshot);
    const ActiveProcess& p = core->runtime().active_processes.at(7);
    EXPECT_EQ(p.platform, "unknown-platform");
    EXPECT_EQ(p.device_id, "unknown-device");
    EXPECT_EQ(p.raw_process_name, "app:game");
    EXPECT_EQ(p.bin_path, "app:game");
    EXPECT_EQ(p.app, (App{"app:game", "app:game", "app:game app", "app:game", "unknown-platform", "unknown-device"}));

    SnapshotActiveProcess named = process_entry(7, "1001", "app:game", "2024-03-09T10:00:00Z");
    named.raw_process_name = "game-bin";
    snapshot.active_processes = {named};
    imported(*core, snapshot);
    EXPECT_EQ(core->runtime().active_processes.at(7).bin_path, "game-bin") << "the path defaults to the name";
}

TEST(SnapshotImport, ALaterEntryOfAProcessIdReplacesTheEarlierOneEverywhere) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    CoreSnapshot snapshot = empty_snapshot();
    snapshot.active_processes = {process_entry(7, "1001", "app:old", "2024-03-09T09:00:00Z", "group:old"),
                                 process_entry(7, "1001", "app:new", "2024-03-09T10:00:00Z")};
    EXPECT_EQ(imported(*core, snapshot).restored_active_process_count, 1u);
    const RuntimeState& runtime = core->runtime();
    EXPECT_EQ(runtime.active_processes.at(7).app_tracking_key, "app:new");
    // The replaced entry leaves no session behind that would count process 7 for the old app.
    EXPECT_EQ(runtime.active_app_sessions.size(), 1u);
    EXPECT_TRUE(runtime.active_app_sessions.contains(build_session_key("1001", "app:new")));
    EXPECT_TRUE(runtime.active_group_sessions.empty());
}

TEST(SnapshotImport, ProcessesWithoutListedSessionsOpenThem) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    CoreSnapshot snapshot = empty_snapshot();
    snapshot.active_processes = {process_entry(3, "1001", "app:b", "2024-03-09T10:05:00Z", "group:g"),
                                 process_entry(1, "1001", "app:a", "2024-03-09T10:00:00Z", "group:g"),
                                 process_entry(2, "1001", "app:a", "2024-03-09T10:10:00Z", "group:g")};
    snapshot.active_processes[0].group_display_name = "G";
    imported(*core, snapshot);
    const RuntimeState& runtime = core->runtime();
    const UsageSession& group = runtime.active_group_sessions.at(build_session_key("1001", "group:g"));
    // Opened at the earliest start; accounted from the start of the first process in the document.
    EXPECT_EQ(group, (UsageSession{"1001", "group:g", "G", {1, 2, 3}, at("2024-03-09T10:00:00Z"),
                                   at("2024-03-09T10:05:00Z"), at("2024-03-09T10:05:00Z")}));
    const UsageSession& app = runtime.active_app_sessions.at(build_session_key("1001", "app:a"));
    EXPECT_EQ(app, (UsageSession{"1001", "app:a", "app:a app", {1, 2}, at("2024-03-09T10:00:00Z"),
                                 at("2024-03-09T10:00:00Z"), at("2024-03-09T10:00:00Z")}));
}

TEST(SnapshotImport, ListedSessionsReplaceImpliedOnesAndCountProcessesIgnoringLetterCase) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    CoreSnapshot snapshot = empty_snapshot();
    snapshot.active_processes = {process_entry(1, "Kid", "app:Game", "2024-03-09T10:00:00Z", "group:Kids"),
                                 process_entry(2, "kid", "app:game", "2024-03-09T10:00:00Z"),
                                 process_entry(3, "other", "app:game", "2024-03-09T10:00:00Z")};
    SnapshotAppSession app = session_entry("KID", "APP:GAME", "2024-03-09T09:00:00+01:00");
    app.last_known_active_utc = "2024-03-09T08:30:00Z";
    snapshot.active_app_sessions = {app};
    snapshot.active_group_sessions = {session_entry<SnapshotGroupSession>("kid", "group:kids", "2024-03-09T08:00:00Z")};
    snapshot.active_screen_sessions = {{"KID", "2024-03-09T07:00:00Z", std::nullopt, "2024-03-09T07:30:00Z"}};
    snapshot.user_activity = {{"kid", 1, std::nullopt}, {" kid", std::nullopt, "2024-03-09T07:00:00Z"}};
    imported(*core, snapshot);

    const RuntimeState& runtime = core->runtime();
    const Instant eight = at("2024-03-09T08:00:00Z");
    const Instant half_past = at("2024-03-09T08:30:00Z");
    EXPECT_EQ(runtime.active_app_sessions.at(build_session_key("KID", "APP:GAME")),
              (UsageSession{"KID", "APP:GAME", "Listed", {1, 2}, eight, half_past, half_past}));
    EXPECT_EQ(runtime.active_group_sessions.at(build_session_key("kid", "group:kids")),
              (UsageSession{"kid", "group:kids", "Listed", {1}, eight, eight, eight}));
    EXPECT_EQ(runtime.active_screen_sessions.at("KID"),
              (ScreenSession{"KID", {1, 2}, at("2024-03-09T07:00:00Z"), at("2024-03-09T07:00:00Z"),
                             at("2024-03-09T07:30:00Z")}));
    // The sessions the processes of "Kid" and "kid" implied under other keys stay as they were.
    EXPECT_EQ(runtime.active_app_sessions.at(build_session_key("Kid", "app:Game")).runtime_ids,
              (std::set<std::int32_t>{1}));
    EXPECT_EQ(runtime.user_activity.size(), 2u) << "subjects of user activity are kept byte for byte";
}

TEST(SnapshotImport, UsageBucketsAreKeyedByTrimmedTrackingKeyAndBilledUnderThePolicyInForce) {
    CoreSnapshot snapshot = empty_snapshot();
    snapshot.usage_buckets = {{"1001", " app:music ", "2024-03-09", fg(1) + bg(2)},
                              {"1001", "app:music", "2024-03-09", fg(10) + bg(20) + idle(30) + locked(40)},
                              {"1001", "app:unknown", "2024-03-09", fg(5) + bg(6) + idle(7)}};
    const std::string music = build_state_key("1001", "app:music", "2024-03-09");
    const std::string unknown = build_state_key("1001", "app:unknown", "2024-03-09");

    auto without_policy = engine_at();
    ASSERT_TRUE(without_policy);
    EXPECT_EQ(imported(*without_policy, snapshot).restored_usage_bucket_count, 2u);
    EXPECT_EQ(without_policy->runtime().usage_buckets.at(music), fg(10) + bg(20) + idle(30) + locked(40));
    EXPECT_EQ(without_policy->runtime().billable_seconds.at(music), 10) << "foreground alone without a limit";
    const CoreSnapshot back = without_policy->export_snapshot();
    ASSERT_EQ(back.usage_buckets.size(), 2u);
    EXPECT_EQ(back.usage_buckets[0].tracking_key, "app:music");

    auto with_policy = engine_at();
    ASSERT_TRUE(with_policy);
    with_policy->put_policy_in_force(busy_policy());
    imported(*with_policy, snapshot);
    EXPECT_EQ(with_policy->runtime().billable_seconds.at(music), 20) << "the music limit bills background only";
    EXPECT_EQ(with_policy->runtime().billable_seconds.at(unknown), 5);
}

TEST(SnapshotImport, WarningsGatherPerBucketAndRequestsKeyByTrimmedId) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    CoreSnapshot snapshot = empty_snapshot();
    snapshot.warning_state = {{"1001", "app:game", "2024-03-09", 600},
                              {"1002", "app:game", "2024-03-09", 60},
                              {"1001", " app:game", "2024-03-09", 300},
                              {"1001", "app:game", "2024-03-09", 600}};
    SnapshotTimeExtensionRequest request{"1001", " r-1", "app:game", "Game", 15, "2024-03-09T10:00:00Z",
                                         TimeExtensionRequestStatus::granted, std::nullopt, 0,
                                         "2024-03-09T10:05:00Z", "no more"};
    SnapshotTimeExtensionRequest later = request;
    later.request_id = "r-1";
    later.granted_minutes.reset();
    snapshot.time_extension_requests = {request, later};
    imported(*core, snapshot);

    EXPECT_EQ(core->runtime().warning_state.at(build_state_key("1001", "app:game", "2024-03-09")),
              (std::set<std::int32_t>{300, 600}));
    ASSERT_EQ(core->runtime().time_extension_requests.size(), 1u);
    const TimeExtensionRequestState& kept = core->runtime().time_extension_requests.at("1001|r-1");
    EXPECT_EQ(kept.request_id, "r-1");
    EXPECT_EQ(kept.granted_minutes, 0);

    const CoreSnapshot back = core->export_snapshot();
    EXPECT_EQ(back.warning_state, (std::vector<SnapshotWarningState>{{"1001", "app:game", "2024-03-09", 300},
                                                                     {"1001", "app:game", "2024-03-09", 600},
                                                                     {"1002", "app:game", "2024-03-09", 60}}));
    ASSERT_EQ(back.time_extension_requests.size(), 1u);
    EXPECT_FALSE(back.time_extension_requests[0].granted_minutes.has_value()) << "0 granted minutes export as null";
}

// Each refusal leaves the busy state exactly as it was, also when it comes from the document's last
// entries, after everything before them was read into the new state.
struct Refusal {
    const char* name;
    std::function<void(CoreSnapshot&)> spoil;
    std::string message;  // "" for the parser's own description after the fixed prefix
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class SnapshotImportRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SnapshotImportRefusal, ChangesNothing) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    make_busy(*core);
    CoreSnapshot snapshot = core->export_snapshot();
    ASSERT_FALSE(snapshot.time_extension_requests.empty());
    GetParam().spoil(snapshot);
    snapshot.active_processes.push_back(process_entry(999, "1009", "app:new", "2024-03-09T11:00:00Z"));
    snapshot.usage_buckets.push_back({"1009", "app:new", "2024-03-09", fg(1)});

    const RuntimeState before = core->runtime();
    const std::string exported_before = doc::write_json(core->export_snapshot());
    auto result = core->import_snapshot(std::move(snapshot));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "invalid_snapshot_payload");
    if (GetParam().message.empty()) {
        EXPECT_TRUE(result.error().message.starts_with("invalid RFC3339 timestamp: ")) << result.error().message;
    } else {
        EXPECT_EQ(result.error().message, GetParam().message);
    }
    EXPECT_EQ(core->runtime(), before);
    EXPECT_EQ(doc::write_json(core->export_snapshot()), exported_before);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SnapshotImportRefusal,
    testing::Values(
        Refusal{"type", [](CoreSnapshot& s) { s.type = "core_snapshot "; }, "type must be core_snapshot"},
        Refusal{"process_start",
                [](CoreSnapshot& s) { s.active_processes.back().process_started_at_utc = "noon"; }, ""},
        Refusal{"app_session", [](CoreSnapshot& s) { s.active_app_sessions.back().last_accounted_utc = "2024"; }, ""},
        Refusal{"group_session",
                [](CoreSnapshot& s) { s.active_group_sessions.back().active_since_utc = "2024-03-09T25:00:00Z"; }, ""},
        Refusal{"screen_session",
                [](CoreSnapshot& s) { s.active_screen_sessions.back().last_known_active_utc = "2024-03-09"; }, ""},
        Refusal{"idle_start", [](CoreSnapshot& s) { s.user_activity.back().idle_started_at_utc = ""; }, ""},
        Refusal{"lock", [](CoreSnapshot& s) { s.locked_subjects.back().locked_at_utc = "2024-03-09T10:00:00"; }, ""},
        Refusal{"request",
                [](CoreSnapshot& s) { s.time_extension_requests.back().requested_at_utc = "2024-02-30T10:00:00Z"; },
                ""},
        Refusal{"decision",
                [](CoreSnapshot& s) { s.time_extension_requests.back().decided_at_utc = "2024-03-09T10:00:00+24:00"; },
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvale::policy
