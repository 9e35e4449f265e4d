// The action builders and the processing-result document: what each builder writes, the action
// numbering, and the keys the writer leaves out.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/engine/actions.hpp"
#include "core/engine/processing_results.hpp"
#include "doc/document.hpp"
#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

struct BuilderCase {
    const char* name;
    std::function<ActionRequest(PolicyCore&)> build;
    std::string expected;  // the action as written
};

void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class Builders : public testing::TestWithParam<BuilderCase> {};

TEST_P(Builders, WriteTheirFields) {
    auto core = make_engine();
    EXPECT_EQ(doc::write_json(GetParam().build(*core)), GetParam().expected);
}

QueuedChildNotification granted() {
    QueuedChildNotification entry;
    entry.subject_platform_id = "1001";
    entry.tracking_key = "app:game";
    entry.display_name = "Game";
    entry.reason_code = "time_extension_request_granted";
    entry.notification_kind = "time_extension_request_granted";
    entry.message = "Your parent added 15 minutes";
    entry.request_id = "r-7";
    entry.remaining_seconds = 900;
    entry.requested_minutes = 20;
    entry.granted_minutes = 15;
    return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Builders,
    testing::Values(
        BuilderCase{"terminate",
                    [](PolicyCore& c) {
                        return terminate_action(c, "1001", "app:game", "Game", "blocked_quota_exhausted", {12, 7},
                                                "Daily limit exhausted during active session.");
                    },
                    R"({"action_id":"act-1","action_type":"terminate_processes","subject_platform_id":"1001",)"
                    R"("tracking_key":"app:game","display_name":"Game","reason_code":"blocked_quota_exhausted",)"
                    R"("process_ids":[12,7],"message":"Daily limit exhausted during active session."})"},
        // A web target is soft-blocked; an empty process list is left out, the message kept even empty.
        BuilderCase{"terminate_web",
                    [](PolicyCore& c) {
                        return terminate_action(c, "1001", " web:category:games", "Games", "blocked_web", {}, "");
                    },
                    R"({"action_id":"act-1","action_type":"web_soft_block","subject_platform_id":"1001",)"
                    R"("tracking_key":" web:category:games","display_name":"Games","reason_code":"blocked_web",)"
                    R"("message":""})"},
        BuilderCase{"notification_bare",
                    [](PolicyCore& c) {
                        return notification_action(c, "1001", "screen:device", "This computer",
                                                   "blocked_screen_time_exhausted", "blocked", std::nullopt,
                                                   std::nullopt);
                    },
                    R"({"action_id":"act-1","action_type":"emit_notification","subject_platform_id":"1001",)"
                    R"("tracking_key":"screen:device","display_name":"This computer",)"
                    R"("reason_code":"blocked_screen_time_exhausted","notification_kind":"blocked"})"},
        // Zero remaining seconds are a value, and written.
        BuilderCase{"notification_full",
                    [](PolicyCore& c) {
                        return notification_action(c, "1001", "app:game", "Game", "warned", "warn", 0,
                                                   "Be careful \"now\"/later");
                    },
                    R"({"action_id":"act-1","action_type":"emit_notification","subject_platform_id":"1001",)"
                    R"("tracking_key":"app:game","display_name":"Game","reason_code":"warned",)"
                    R"("notification_kind":"warn","remaining_seconds":0,"message":"Be careful \"now\"/later"})"},
        BuilderCase{"path_permission",
                    [](PolicyCore& c) {
                        return path_permission_action(c, "1001", "app:tool", "Tool", "blocked_untrusted_path",
                                                      "/home/kid/tool");
                    },
                    R"({"action_id":"act-1","action_type":"record_path_permission_candidate",)"
                    R"("subject_platform_id":"1001","tracking_key":"app:tool","display_name":"Tool",)"
                    R"("reason_code":"blocked_untrusted_path","normalized_path":"/home/kid/tool"})"},
        BuilderCase{"candidate_with_path",
                    [](PolicyCore& c) {
                        return record_candidate_action(c, "1001", "app:new", "New", "recorded_unknown_app_candidate",
                                                       "Unknown app", "/opt/new");
                    },
                    R"({"action_id":"act-1","action_type":"record_candidate","subject_platform_id":"1001",)"
                    R"("tracking_key":"app:new","display_name":"New","reason_code":"recorded_unknown_app_candidate",)"
                    R"("message":"Unknown app","normalized_path":"/opt/new"})"},
        BuilderCase{"candidate_bare",
                    [](PolicyCore& c) {
                        return record_candidate_action(c, "1001", "web:domain:x.org", "x.org",
                                                       "recorded_unknown_web_candidate", std::nullopt, std::nullopt);
                    },
                    R"({"action_id":"act-1","action_type":"record_candidate","subject_platform_id":"1001",)"
                    R"("tracking_key":"web:domain:x.org","display_name":"x.org",)"
                    R"("reason_code":"recorded_unknown_web_candidate"})"},
        BuilderCase{"queued_notification", [](PolicyCore& c) { return queued_notification_action(c, granted()); },
                    R"({"action_id":"act-1","action_type":"emit_notification","subject_platform_id":"1001",)"
                    R"("tracking_key":"app:game","display_name":"Game",)"
                    R"("reason_code":"time_extension_request_granted",)"
                    R"("notification_kind":"time_extension_request_granted","remaining_seconds":900,)"
                    R"("message":"Your parent added 15 minutes","request_id":"r-7","requested_minutes":20,)"
                    R"("granted_minutes":15})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActionIds, CountAcrossEveryBuilderFromOneInEachEngine) {
    auto core = make_engine();
    EXPECT_EQ(terminate_action(*core, "1", "k", "n", "r", {1}, "m").action_id, "act-1");
    EXPECT_EQ(notification_action(*core, "1", "k", "n", "r", "blocked", std::nullopt, std::nullopt).action_id,
              "act-2");
    EXPECT_EQ(path_permission_action(*core, "1", "k", "n", "r", "/p").action_id, "act-3");
    EXPECT_EQ(record_candidate_action(*core, "1", "k", "n", "r", std::nullopt, std::nullopt).action_id, "act-4");
    EXPECT_EQ(queued_notification_action(*core, granted()).action_id, "act-5");
    EXPECT_EQ(terminate_action(*make_engine(), "1", "k", "n", "r", {1}, "m").action_id, "act-1");
}

// ---------------------------------------------------------------------------------------------

TEST(ProcessingResultDocument, WritesEveryKeyInOrderWithEmptyActions) {
    const ProcessingResult result = processing_result(7, "tick", true, Disposition::applied, false, true,
                                                      "allowed_tracking_started", {});
    EXPECT_EQ(doc::write_json(result),
              R"({"schema_version":1,"type":"processing_result","accepted":true,"disposition":"applied",)"
              R"("event_id":"tick","state_changed":false,"snapshot_dirty":true,"policy_revision":7,)"
              R"("primary_reason_code":"allowed_tracking_started","reason_codes":["allowed_tracking_started"],)"
              R"("actions":[]})");
}

TEST(ProcessingResultDocument, WritesActionsInOrder) {
    auto core = make_engine();
    std::vector<ActionRequest> actions;
    actions.push_back(notification_action(*core, "1001", "app:a", "A", "r", "blocked", std::nullopt, std::nullopt));
    actions.push_back(terminate_action(*core, "1001", "app:a", "A", "r", {5}, "m"));
    const ProcessingResult result =
        processing_result(-3, "e-9", false, Disposition::rejected, false, false, "ignored_stale_event",
                          std::move(actions));
    EXPECT_EQ(doc::write_json(result),
              R"({"schema_version":1,"type":"processing_result","accepted":false,"disposition":"rejected",)"
              R"("event_id":"e-9","state_changed":false,"snapshot_dirty":false,"policy_revision":-3,)"
              R"("primary_reason_code":"ignored_stale_event","reason_codes":["ignored_stale_event"],"actions":[)"
              R"({"action_id":"act-1","action_type":"emit_notification","subject_platform_id":"1001",)"
              R"("tracking_key":"app:a","display_name":"A","reason_code":"r","notification_kind":"blocked"},)"
              R"({"action_id":"act-2","action_type":"terminate_processes","subject_platform_id":"1001",)"
              R"("tracking_key":"app:a","display_name":"A","reason_code":"r","process_ids":[5],"message":"m"}]})");
}

// ---------------------------------------------------------------------------------------------

TEST(FinalizeProcessingResult, AppendsEveryQueuedNotificationOnceInQueueOrder) {
    auto core = make_engine();
    QueuedChildNotification denied = granted();
    denied.request_id = "r-8";
    denied.notification_kind = "time_extension_request_denied";
    core->runtime().pending_child_notifications = {granted(), denied};

    std::vector<ActionRequest> own;
    own.push_back(terminate_action(*core, "1001", "app:a", "A", "r", {5}, "m"));
    const ProcessingResult result = finalize_processing_result(
        *core, processing_result(0, "e", true, Disposition::ignored, false, false, "ignored_x", std::move(own)));

    ASSERT_EQ(result.actions.size(), 3u);
    EXPECT_EQ(result.actions[0].action_type, "terminate_processes");
    EXPECT_EQ(result.actions[1].request_id, "r-7");
    EXPECT_EQ(result.actions[1].action_id, "act-2");
    EXPECT_EQ(result.actions[2].request_id, "r-8");
    EXPECT_EQ(result.actions[2].notification_kind, "time_extension_request_denied");
    EXPECT_TRUE(result.state_changed);
    EXPECT_TRUE(result.snapshot_dirty);
    EXPECT_EQ(result.disposition, Disposition::ignored);
    EXPECT_TRUE(core->runtime().pending_child_notifications.empty());

    // Nothing waits any more: the next result is left as its handler made it.
    const ProcessingResult next =
        finalize_processing_result(*core, processing_result(0, "f", true, Disposition::applied, false, false, "x", {}));
    EXPECT_TRUE(next.actions.empty());
    EXPECT_FALSE(next.state_changed);
    EXPECT_FALSE(next.snapshot_dirty);
}

}  // namespace
}  // namespace norvale::policy
