#include "policy_host/screen_time_snapshot_editor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using Json = contracts::coding::Json;
namespace Editor = ScreenTimeSnapshotEditor;

const contracts::Timestamp kStart = sys_days(2024y / May / 1) + hours(9);
const contracts::Timestamp kNow = sys_days(2024y / May / 1) + hours(10);

Json process(const char* subject, std::int64_t pid, const char* trackingKey = "app:game") {
    return Json{{"subject_platform_id", subject}, {"app_tracking_key", trackingKey}, {"app_key", trackingKey},
                {"display_name", "Game"},        {"process_id", pid},               {"raw_process_name", "game"},
                {"process_started_at_utc", "2024-05-01T08:00:00+00:00"}};
}

Json snapshot(Json processes = Json::array(), Json sessions = Json::array(), Json activity = Json::array()) {
    return Json{{"type", "core_snapshot"},
                {"active_processes", processes},
                {"active_screen_sessions", sessions},
                {"user_activity", activity},
                {"usage_buckets", Json::array()}};
}

Json pseudo(const char* subject, std::int64_t pid, const char* name) {
    return Json{{"subject_platform_id", subject}, {"app_tracking_key", "__screen_time_activity__"},
                {"app_key", "__screen_time_activity__"}, {"display_name", name},
                {"platform", "macos"},            {"process_id", pid},
                {"raw_process_name", name},       {"process_started_at_utc", "2024-05-01T09:00:00.000Z"}};
}

ScreenTimeActivity activity(std::int64_t pid = 900001, std::string name = "") {
    return {.subjectPlatformId = "501", .processId = pid, .rawProcessName = std::move(name), .startedAt = kStart};
}

TEST(ScreenTimeSnapshotEditor, AFirstActivityAddsThePseudoProcessASessionAndTheForeground) {
    Json document = snapshot(Json::array({process("502", 7)}));
    ASSERT_TRUE(Editor::track(document, activity(), {}));

    EXPECT_EQ(document["active_processes"], Json::array({process("502", 7), pseudo("501", 900001, "Device activity")}));
    EXPECT_EQ(document["active_screen_sessions"],
              Json::array({{{"subject_platform_id", "501"}, {"active_since_utc", "2024-05-01T09:00:00.000Z"}}}));
    EXPECT_EQ(document["user_activity"],
              Json::array({{{"subject_platform_id", "501"}, {"foreground_process_id", 900001}}}));
    EXPECT_EQ(document["usage_buckets"], Json::array()) << "the rest passes through";

    // The session now has a live process: nothing more to do.
    EXPECT_FALSE(Editor::track(document, activity(), {}));
    EXPECT_FALSE(Editor::track(document, activity(), [](std::int64_t) { return true; }));
}

TEST(ScreenTimeSnapshotEditor, ASessionWhoseProcessesAreAllGoneIsReplaced) {
    Json document = snapshot(
        Json::array({process("501", 11), process("502", 12), process("501", 13)}),
        Json::array({{{"subject_platform_id", "501"}, {"active_since_utc", "2024-05-01T06:00:00+00:00"}},
                     {{"subject_platform_id", "502"}, {"active_since_utc", "2024-05-01T06:00:00+00:00"}}}),
        Json::array({{{"subject_platform_id", "501"}, {"foreground_process_id", 13}, {"idle_started_at_utc", nullptr}}}));
    std::vector<std::int64_t> asked;
    ASSERT_TRUE(Editor::track(document, activity(5, "loginwindow"), [&](std::int64_t pid) {
        asked.push_back(pid);
        return false;
    }));
    EXPECT_THAT(asked, ElementsAre(11, 13)) << "once per process of the child, in document order";

    EXPECT_EQ(document["active_processes"], Json::array({process("502", 12), pseudo("501", 5, "loginwindow")}));
    EXPECT_EQ(document["active_screen_sessions"],
              Json::array({{{"subject_platform_id", "502"}, {"active_since_utc", "2024-05-01T06:00:00+00:00"}},
                           {{"subject_platform_id", "501"}, {"active_since_utc", "2024-05-01T09:00:00.000Z"}}}));
    EXPECT_EQ(document["user_activity"],
              Json::array({{{"subject_platform_id", "501"}, {"foreground_process_id", 5}, {"idle_started_at_utc", nullptr}}}));
}

TEST(ScreenTimeSnapshotEditor, ASessionWithoutProcessesIsKeptAndAPresentForegroundLeftAlone) {
    const Json session{{"subject_platform_id", "501"}, {"active_since_utc", "2024-05-01T06:00:00+00:00"}};
    Json document = snapshot(Json::array(), Json::array({session}),
                             Json::array({{{"subject_platform_id", "501"}, {"foreground_process_id", nullptr}}}));
    ASSERT_TRUE(Editor::track(document, activity(), {}));
    EXPECT_EQ(document["active_screen_sessions"], Json::array({session}));
    EXPECT_EQ(document["active_processes"], Json::array({pseudo("501", 900001, "Device activity")}));
    EXPECT_EQ(document["user_activity"][0]["foreground_process_id"], nullptr) << "null counts as present";

    // The pseudo id already taken by another child's process: nothing is added, nothing changes.
    Json taken = snapshot(Json::array({process("502", 900001)}), Json::array({session}),
                          Json::array({{{"subject_platform_id", "501"}, {"foreground_process_id", 3}}}));
    EXPECT_FALSE(Editor::track(taken, activity(), {}));
}

TEST(ScreenTimeSnapshotEditor, AnchorsAreThePseudoProcessesInDocumentOrder) {
    Json named = pseudo("501", 5, "loginwindow");
    Json unnamed = pseudo("502", 6, "x");
    unnamed.erase("raw_process_name");
    unnamed["display_name"] = "Device activity";
    Json undated = pseudo("503", 7, "y");
    undated["process_started_at_utc"] = "yesterday";
    Json nameless = pseudo("504", 8, "z");
    nameless.erase("raw_process_name");
    nameless.erase("display_name");
    nameless["process_started_at_utc"] = "2024-05-01T11:00:00+02:00";
    Json noSubject = pseudo("505", 9, "w");
    noSubject.erase("subject_platform_id");

    const Json document = snapshot(Json::array({process("501", 4), named, unnamed, undated, nameless, noSubject,
                                                process("501", 10, "__SCREEN_TIME_ACTIVITY__")}));
    EXPECT_THAT(Editor::anchors(document, kNow),
                ElementsAre(PolicyCoreScreenTimeAnchor{"501", 5, "loginwindow", kStart},
                            PolicyCoreScreenTimeAnchor{"502", 6, "Device activity", kStart},
                            PolicyCoreScreenTimeAnchor{"503", 7, "y", kNow},
                            PolicyCoreScreenTimeAnchor{"504", 8, "", kStart},
                            PolicyCoreScreenTimeAnchor{"501", 10, "game", sys_days(2024y / May / 1) + hours(8)}));

    EXPECT_THAT(Editor::anchors(Json::array(), kNow), ElementsAre());
    EXPECT_THAT(Editor::anchors(Json{{"active_processes", {named, 3}}}, kNow), ElementsAre())
        << "a process list that is not all objects holds no anchors";
}

}  // namespace
}  // namespace norvale::daemon
