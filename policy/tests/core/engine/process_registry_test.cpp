// Registering and removing running processes: the sessions they open, join and close, the
// foreground hand-off, and which process ids count for a tracking key.
#include <gtest/gtest.h>

#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

class ProcessRegistry : public testing::Test {
protected:
    const UsageSession& app_session(const std::string& key) {
        return core->runtime().active_app_sessions.at("1001|" + key);
    }
    const UsageSession& group_session(const std::string& key) {
        return core->runtime().active_group_sessions.at("1001|" + key);
    }
    const ScreenSession& screen() { return core->runtime().active_screen_sessions.at("1001"); }

    std::unique_ptr<PolicyCore> core = make_engine();
    Instant t0 = at("2024-03-09T10:00:00Z");
};

TEST_F(ProcessRegistry, OpensAppGroupAndScreenSessions) {
    const Instant started = at("2024-03-09T09:58:00Z");
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", started, "group:kids", "Kids"), t0));

    EXPECT_EQ(core->runtime().active_processes.at(10),
              active_process(10, "1001", "app:game", started, "group:kids", "Kids"));
    EXPECT_EQ(app_session("app:game"), (UsageSession{"1001", "app:game", "app:game app", {10}, started, t0, t0}));
    EXPECT_EQ(group_session("group:kids"), (UsageSession{"1001", "group:kids", "Kids", {10}, started, t0, t0}));
    EXPECT_EQ(screen(), (ScreenSession{"1001", {10}, started, t0, t0}));
}

TEST_F(ProcessRegistry, GroupSessionWithoutGroupNameTakesTheDisplayName) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0, "group:kids"), t0));
    EXPECT_EQ(group_session("group:kids").display_name, "app:game app");
}

TEST_F(ProcessRegistry, SecondRegistrationOfAProcessIdChangesNothing) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0, "group:kids"), t0));
    const RuntimeState before = core->runtime();
    EXPECT_FALSE(core->add_active_process(active_process(10, "1001", "app:chat", at("2024-03-09T08:00:00Z")),
                                          at("2024-03-09T08:00:00Z")));
    EXPECT_EQ(core->runtime(), before);
}

TEST_F(ProcessRegistry, AnotherProcessJoinsRunningSessionsWithoutMovingTheirCursors) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0, "group:kids"), t0));
    const Instant earlier = at("2024-03-09T09:30:00Z");
    const Instant later = at("2024-03-09T10:05:00Z");
    ActiveProcess second = active_process(11, "1001", "app:game", earlier, "group:kids", "Kids");
    second.display_name = "Game";
    ASSERT_TRUE(core->add_active_process(second, later));

    EXPECT_EQ(app_session("app:game"), (UsageSession{"1001", "app:game", "Game", {10, 11}, earlier, t0, t0}));
    EXPECT_EQ(group_session("group:kids"), (UsageSession{"1001", "group:kids", "Kids", {10, 11}, earlier, t0, t0}));
    EXPECT_EQ(screen(), (ScreenSession{"1001", {10, 11}, earlier, t0, t0}));

    // A process that started later leaves `active_since` where it is.
    ASSERT_TRUE(core->add_active_process(active_process(12, "1001", "app:game", later), later));
    EXPECT_EQ(app_session("app:game").active_since, earlier);
}

TEST_F(ProcessRegistry, RemovingTheLastProcessClosesItsSessions) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0, "group:kids"), t0));
    ASSERT_TRUE(core->add_active_process(active_process(11, "1001", "app:chat", t0), t0));
    core->runtime().user_activity["1001"] = UserActivity{10, std::nullopt};

    EXPECT_TRUE(core->remove_active_process(10, t0));
    EXPECT_FALSE(core->runtime().active_processes.contains(10));
    EXPECT_FALSE(core->runtime().active_app_sessions.contains("1001|app:game"));
    EXPECT_FALSE(core->runtime().active_group_sessions.contains("1001|group:kids"));
    EXPECT_EQ(screen().runtime_ids, (std::set<std::int32_t>{11}));
    EXPECT_EQ(core->runtime().user_activity.at("1001").foreground_process_id, 11);

    EXPECT_TRUE(core->remove_active_process(11, t0));
    EXPECT_TRUE(core->runtime().active_screen_sessions.empty());
    EXPECT_TRUE(core->runtime().active_app_sessions.empty());
    // The activity entry stays, without a foreground process.
    EXPECT_EQ(core->runtime().user_activity.at("1001"), (UserActivity{std::nullopt, std::nullopt}));
}

TEST_F(ProcessRegistry, ForegroundPassesToTheProcessThatStartedLast) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0), t0));
    ASSERT_TRUE(core->add_active_process(active_process(11, "1001", "app:chat", at("2024-03-09T09:00:00Z")), t0));
    ASSERT_TRUE(core->add_active_process(active_process(12, "1001", "app:draw", at("2024-03-09T09:30:00Z")), t0));
    ASSERT_TRUE(core->add_active_process(active_process(13, "2002", "app:game", at("2024-03-09T09:45:00Z")), t0));
    core->runtime().user_activity["1001"] = UserActivity{10, t0};

    EXPECT_TRUE(core->remove_active_process(10, t0));
    EXPECT_EQ(core->runtime().user_activity.at("1001"), (UserActivity{12, t0}));
    // Removing a process that is not the foreground one leaves the foreground alone.
    EXPECT_TRUE(core->remove_active_process(11, t0));
    EXPECT_EQ(core->runtime().user_activity.at("1001").foreground_process_id, 12);
}

TEST_F(ProcessRegistry, RemovalGivesNoActivityToASubjectWithout) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0), t0));
    EXPECT_TRUE(core->remove_active_process(10, t0));
    EXPECT_TRUE(core->runtime().user_activity.empty());
}

TEST_F(ProcessRegistry, RemovingAnUnknownProcessChangesNothing) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0), t0));
    const RuntimeState before = core->runtime();
    EXPECT_FALSE(core->remove_active_process(99, t0));
    EXPECT_EQ(core->runtime(), before);
}

// Removing many processes at once (as a lease pass or a sweep does) ends exactly as removing them one
// by one: each subject that lost its foreground gets the latest-started process that is left.
TEST_F(ProcessRegistry, RemovingSeveralAtOnceEndsAsRemovingThemOneByOne) {
    const auto fill = [&](PolicyCore& engine) {
        ASSERT_TRUE(engine.add_active_process(active_process(10, "1001", "app:game", t0), t0));
        ASSERT_TRUE(engine.add_active_process(active_process(11, "1001", "app:chat", at("2024-03-09T09:50:00Z")), t0));
        ASSERT_TRUE(engine.add_active_process(active_process(12, "1001", "app:draw", at("2024-03-09T09:00:00Z")), t0));
        ASSERT_TRUE(engine.add_active_process(active_process(20, "2002", "app:game", t0), t0));
        ASSERT_TRUE(engine.add_active_process(active_process(21, "2002", "app:chat", t0, "group:kids"), t0));
        ASSERT_TRUE(engine.add_active_process(active_process(30, "3003", "app:game", t0), t0));
        engine.runtime().user_activity["1001"] = UserActivity{10, t0};
        engine.runtime().user_activity["2002"] = UserActivity{21, std::nullopt};
        engine.runtime().user_activity["3003"] = UserActivity{30, std::nullopt};
    };
    fill(*core);
    std::unique_ptr<PolicyCore> one_by_one = make_engine();
    fill(*one_by_one);

    // 11 would take the foreground of 1001 after 10, but goes too; 2002 keeps 20, an equal start with
    // a lower id; 3003 is left with none; 99 is not active.
    const std::vector<std::int32_t> ids = {10, 99, 11, 21, 30};
    EXPECT_TRUE(core->remove_active_processes(ids, t0));
    for (const std::int32_t pid : ids) one_by_one->remove_active_process(pid, t0);

    EXPECT_EQ(core->runtime(), one_by_one->runtime());
    EXPECT_EQ(core->runtime().user_activity.at("1001").foreground_process_id, 12);
    EXPECT_EQ(core->runtime().user_activity.at("2002").foreground_process_id, 20);
    EXPECT_EQ(core->runtime().user_activity.at("3003").foreground_process_id, std::nullopt);
    EXPECT_FALSE(core->remove_active_processes(std::vector<std::int32_t>{99, 10}, t0));
}

TEST_F(ProcessRegistry, RuntimeIdsFollowTheSessionThatCountsTheKey) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("device", "whole-screen", "Screen"), limit("group", "kids", "Kids")};
    core->put_policy_in_force(finalize_policy_state(std::move(parts)));
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0, "group:games"), t0));
    ASSERT_TRUE(core->add_active_process(active_process(11, "1001", "app:chat", t0, "kids"), t0));
    ASSERT_TRUE(core->add_active_process(active_process(12, "1001", "app:draw", t0, "kids"), t0));

    struct Case {
        const char* key;
        std::vector<std::int32_t> ids;
    };
    for (const Case& c : {
             Case{"whole-screen", {10, 11, 12}},  // a device limit counts on the screen session
             Case{"screen:anything", {10, 11, 12}},
             Case{"kids", {11, 12}},  // a group limit on the group session of its key
             Case{"group:games", {10}},
             Case{"app:game", {10}},
             Case{"app:none", {}},
         }) {
        EXPECT_EQ(core->active_runtime_ids_for_tracking("1001", c.key), c.ids) << c.key;
    }
    EXPECT_TRUE(core->active_runtime_ids_for_tracking("2002", "app:game").empty());
}

}  // namespace
}  // namespace norvale::policy
