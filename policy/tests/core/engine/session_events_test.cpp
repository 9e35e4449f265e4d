// The events around a child's processes: lock and unlock, idleness, the foreground process, group
// visibility and usage reported from elsewhere.
#include "core/engine/session_events.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";
constexpr const char* kStart = "2024-03-09T10:00:00Z";

SessionActivityPayload session_of(std::optional<std::string> subject) {
    return SessionActivityPayload{"dev-1", "linux", std::move(subject)};
}

// A child (1001) playing a game with two processes, under a game limit and a screen-time limit.
class SessionEvents : public testing::Test {
protected:
    SessionEvents() {
        PolicyStateParts parts;
        parts.policies["1001"] = {rule("game", "app:game")};
        parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game", 7200),
                                             limit("device", "screen:device", "This computer", 7200)};
        core->put_policy_in_force(finalize_policy_state(std::move(parts)));
        for (const std::int32_t pid : {10, 11}) {
            EXPECT_TRUE(core->add_active_process(active_process(pid, "1001", "app:game", at(kStart)), at(kStart)));
        }
        core->runtime().user_activity["1001"].foreground_process_id = 10;
    }

    ProcessingResult lock(bool locked, const char* when) {
        return handle_session_lock_changed(*core, "e-1", session_of("1001"), at(when), 0, locked);
    }
    UsageTimeBreakdown bucket(const char* key) const {
        const auto it = core->runtime().usage_buckets.find(build_state_key("1001", key, kToday));
        return it == core->runtime().usage_buckets.end() ? UsageTimeBreakdown{} : it->second;
    }
    const UsageSession& game_session() const { return core->runtime().active_app_sessions.at("1001|app:game"); }
    const ScreenSession& screen_session() const { return core->runtime().active_screen_sessions.at("1001"); }

    std::unique_ptr<PolicyCore> core = make_engine(3600);
};

void expect_result(const ProcessingResult& result, Disposition disposition, const char* reason, bool state_changed,
                   bool snapshot_dirty) {
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.event_id, "e-1");
    EXPECT_EQ(result.disposition, disposition);
    EXPECT_EQ(result.primary_reason_code, reason);
    EXPECT_EQ(result.reason_codes, std::vector<std::string>{reason});
    EXPECT_EQ(result.state_changed, state_changed);
    EXPECT_EQ(result.snapshot_dirty, snapshot_dirty);
    EXPECT_TRUE(result.actions.empty());
}

TEST_F(SessionEvents, LockedTimeCountsAsLockedNeverAsUse) {
    const Instant locked_at = at("2024-03-09T10:10:00Z");
    expect_result(lock(true, "2024-03-09T10:10:00Z"), Disposition::applied, "session_locked_accounting_paused", true,
                  true);
    EXPECT_EQ(core->runtime().locked_subjects.at("1001"), locked_at);
    EXPECT_EQ(game_session().last_known_active, locked_at);
    EXPECT_EQ(game_session().last_accounted, locked_at);
    EXPECT_EQ(screen_session().last_known_active, locked_at);
    EXPECT_EQ(bucket("app:game"), fg(600));

    const Instant unlocked_at = at("2024-03-09T10:40:00Z");
    expect_result(lock(false, "2024-03-09T10:40:00Z"), Disposition::applied, "session_unlocked_accounting_resumed",
                  true, true);
    EXPECT_FALSE(core->runtime().locked_subjects.contains("1001"));
    EXPECT_EQ(game_session().last_known_active, unlocked_at);
    EXPECT_EQ(game_session().last_accounted, unlocked_at);
    EXPECT_EQ(screen_session().last_accounted, unlocked_at);
    EXPECT_EQ(bucket("app:game"), fg(600) + locked(1800));
    EXPECT_EQ(bucket("screen:device"), fg(600) + locked(1800));
}

TEST_F(SessionEvents, ASecondLockOnlyMovesTheLockInstant) {
    ASSERT_TRUE(lock(true, "2024-03-09T10:10:00Z").state_changed);
    lock(true, "2024-03-09T10:20:00Z");
    EXPECT_EQ(core->runtime().locked_subjects.at("1001"), at("2024-03-09T10:20:00Z"));
    EXPECT_EQ(bucket("app:game"), fg(600) + locked(600));
}

TEST_F(SessionEvents, UnlockingAChildThatIsNotLockedStillResumesItsClocks) {
    const ProcessingResult result = lock(false, kStart);
    expect_result(result, Disposition::applied, "session_unlocked_accounting_resumed", true, true);
    EXPECT_EQ(game_session().last_known_active, at(kStart));
}

TEST_F(SessionEvents, ALockOfAChildWithNothingRunningChangesOnlyTheLock) {
    const ProcessingResult result = handle_session_lock_changed(*core, "e-1", session_of("1002"), at(kStart), 0, true);
    expect_result(result, Disposition::applied, "session_locked_accounting_paused", true, true);
    EXPECT_EQ(game_session().last_known_active, at(kStart));
    // The same instant again changes nothing.
    EXPECT_FALSE(handle_session_lock_changed(*core, "e-1", session_of("1002"), at(kStart), 0, true).state_changed);
}

TEST_F(SessionEvents, IdlenessIsSetAndClearedAndTheRecordKept) {
    expect_result(handle_session_idle_changed(*core, "e-1", session_of("1001"), at("2024-03-09T10:05:00Z"), 0, true),
                  Disposition::applied, "allowed_tracking_started", true, true);
    EXPECT_EQ(core->runtime().user_activity.at("1001").idle_started_at, at("2024-03-09T10:05:00Z"));

    // Nothing to account at the same instant: the snapshot stays clean though the state changed.
    expect_result(handle_session_idle_changed(*core, "e-1", session_of("1001"), at("2024-03-09T10:05:00Z"), 0, false),
                  Disposition::applied, "allowed_tracking_started", true, false);
    EXPECT_EQ(core->runtime().user_activity.at("1001"), (UserActivity{10, std::nullopt}));
}

TEST_F(SessionEvents, TheForegroundProcessIsSetAndCleared) {
    const auto foreground = [&](std::optional<std::int32_t> pid) {
        return handle_foreground_app_changed(*core, "e-1", ForegroundAppChangedPayload{{}, {}, "1001", pid}, at(kStart),
                                             0);
    };
    expect_result(foreground(11), Disposition::applied, "allowed_tracking_started", true, false);
    EXPECT_EQ(core->runtime().user_activity.at("1001").foreground_process_id, 11);
    foreground(std::nullopt);
    EXPECT_EQ(core->runtime().user_activity.at("1001").foreground_process_id, std::nullopt);
    EXPECT_TRUE(core->runtime().user_activity.contains("1001"));

    // With no foreground process, the game's minute counted as background use.
    handle_foreground_app_changed(*core, "e-1", ForegroundAppChangedPayload{{}, {}, "1001", 10},
                                  at("2024-03-09T10:01:00Z"), 0);
    EXPECT_EQ(bucket("app:game"), bg(60));
}

TEST_F(SessionEvents, GroupVisibilityChangesOnlyWhenItsValueDoes) {
    const auto visibility = [&](const char* key, bool visible) {
        return handle_group_visibility_changed(
            *core, "e-1", GroupVisibilityChangedPayload{{}, {}, "1001", key, visible}, at(kStart), 0);
    };
    expect_result(visibility(" group:kids ", false), Disposition::applied, "group_hidden_accounting_background", true,
                  false);
    EXPECT_EQ(core->runtime().group_visibility.at("1001|group:kids"), false);
    expect_result(visibility("group:kids", false), Disposition::applied, "group_hidden_accounting_background", false,
                  false);
    expect_result(visibility("group:kids", true), Disposition::applied, "group_visible_accounting_foreground", true,
                  false);
    expect_result(visibility(" ", true), Disposition::ignored, "ignored_missing_tracking_key", false, false);
}

TEST_F(SessionEvents, RemoteUsageReplacesTheReportForItsBucketAndIsNeverNegative) {
    const auto report = [&](const char* subject, const char* key, std::int32_t seconds, const char* date) {
        return handle_remote_usage_observed(*core, "e-1", RemoteUsageObservedPayload{subject, key, seconds, date});
    };
    const std::string state_key = build_state_key("1001", "app:game", kToday);
    expect_result(report(" 1001 ", " app:game ", 900, " 2024-03-09 "), Disposition::applied, "remote_usage_recorded",
                  true, true);
    EXPECT_EQ(core->runtime().remote_usage_seconds.at(state_key), 900);
    report("1001", "app:game", 300, kToday);
    EXPECT_EQ(core->runtime().remote_usage_seconds.at(state_key), 300);
    report("1001", "app:game", -120, kToday);
    EXPECT_EQ(core->runtime().remote_usage_seconds.at(state_key), 0);

    expect_result(report("1001", "app:game", 60, "  "), Disposition::ignored, "ignored_missing_subject", false, false);
    expect_result(report("1001", "", 60, kToday), Disposition::ignored, "ignored_missing_subject", false, false);
    EXPECT_EQ(core->runtime().remote_usage_seconds.size(), 1u);
}

struct MissingSubjectCase {
    const char* name;
    std::function<ProcessingResult(PolicyCore&, std::optional<std::string>)> handle;
};

void PrintTo(const MissingSubjectCase& c, std::ostream* os) {
    *os << c.name;
}

class EventsWithoutASubject : public SessionEvents, public testing::WithParamInterface<MissingSubjectCase> {};

TEST_P(EventsWithoutASubject, AreIgnoredAndChangeNothing) {
    const RuntimeState before = core->runtime();
    // At an instant later than the sessions' cursors, so that a lease pass would show.
    for (const std::optional<std::string>& subject :
         {std::optional<std::string>{}, std::optional<std::string>("   ")}) {
        expect_result(GetParam().handle(*core, subject), Disposition::ignored, "ignored_missing_subject", false, false);
    }
    EXPECT_EQ(core->runtime(), before);
}

const Instant kLater = Instant{1709980000, 0};  // 2024-03-09T10:26:40Z

INSTANTIATE_TEST_SUITE_P(
    Cases, EventsWithoutASubject,
    testing::Values(
        MissingSubjectCase{"lock",
                           [](PolicyCore& core, std::optional<std::string> subject) {
                               return handle_session_lock_changed(core, "e-1", session_of(subject), kLater, 0, true);
                           }},
        MissingSubjectCase{"unlock",
                           [](PolicyCore& core, std::optional<std::string> subject) {
                               return handle_session_lock_changed(core, "e-1", session_of(subject), kLater, 0, false);
                           }},
        MissingSubjectCase{"idle",
                           [](PolicyCore& core, std::optional<std::string> subject) {
                               return handle_session_idle_changed(core, "e-1", session_of(subject), kLater, 0, true);
                           }},
        MissingSubjectCase{"foreground",
                           [](PolicyCore& core, std::optional<std::string> subject) {
                               return handle_foreground_app_changed(
                                   core, "e-1", ForegroundAppChangedPayload{{}, {}, subject, 10}, kLater, 0);
                           }},
        MissingSubjectCase{"visibility",
                           [](PolicyCore& core, std::optional<std::string> subject) {
                               return handle_group_visibility_changed(
                                   core, "e-1", GroupVisibilityChangedPayload{{}, {}, subject, "group:kids", true},
                                   kLater, 0);
                           }},
        MissingSubjectCase{"remote_usage",
                           [](PolicyCore& core, std::optional<std::string> subject) {
                               return handle_remote_usage_observed(
                                   core, "e-1", RemoteUsageObservedPayload{subject, "app:game", 60, kToday});
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvale::policy
