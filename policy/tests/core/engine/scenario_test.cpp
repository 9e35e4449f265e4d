// One child's afternoon, driven only through the C interface as the daemon drives it: a policy is
// installed, a game starts and is ticked, the child is warned, locks and unlocks the session, asks
// for more time, runs out, and the parent's grant arrives with a new policy that keeps the usage.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "norvale_policy_core.h"

namespace norvale::policy {
namespace {

using nlohmann::json;

json read_bundle(const std::string& name) {
    std::ifstream in(std::string(NORVALE_TEST_DATA_DIR) + "/engine/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// The answer of one call: its return code and the document it wrote.
struct Answer {
    std::int32_t code;
    json document;
};

// One engine behind the C interface; every buffer it returns is copied and freed at once.
class Engine {
public:
    explicit Engine(const json& config) {
        const std::string text = config.dump();
        NorvaleBuffer out{};
        EXPECT_EQ(norvale_core_create(bytes(text), text.size(), &handle_, &out), 0);
        take(out);
    }
    ~Engine() {
        if (handle_ != nullptr) norvale_core_destroy(handle_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Answer replace_policy(const json& bundle) { return call(norvale_core_replace_policy, bundle); }
    Answer tick(const json& request) { return call(norvale_core_tick, request); }
    Answer submit(const json& event) { return call(norvale_core_submit_event, event); }
    Answer query(const json& query) { return call(norvale_core_query_status, query); }

private:
    using Function = std::int32_t (*)(void*, const std::uint8_t*, std::size_t, NorvaleBuffer*);

    static const std::uint8_t* bytes(const std::string& text) {
        return reinterpret_cast<const std::uint8_t*>(text.data());
    }
    static json take(NorvaleBuffer& out) {
        const std::string text(reinterpret_cast<const char*>(out.pointer), out.length);
        norvale_core_free_buffer(out.pointer, out.length);
        return json::parse(text);
    }
    Answer call(Function function, const json& document) {
        const std::string text = document.dump();
        NorvaleBuffer out{};
        const std::int32_t code = function(handle_, bytes(text), text.size(), &out);
        return Answer{code, take(out)};
    }

    void* handle_ = nullptr;
};

constexpr const char* kChild = "1001";

// The actions of a result with their ids left out, after checking that the ids count on.
json actions_of(const json& result, int& next_action) {
    json actions = json::array();
    for (json action : result.at("actions")) {
        EXPECT_EQ(action.at("action_id"), "act-" + std::to_string(next_action++));
        action.erase("action_id");
        actions.push_back(std::move(action));
    }
    return actions;
}

json game_notice(const std::string& reason, const std::string& kind) {
    return {{"action_type", "emit_notification"}, {"subject_platform_id", kChild}, {"tracking_key", "app:game"},
            {"display_name", "Game"},             {"reason_code", reason},        {"notification_kind", kind}};
}

json warning(int remaining) {
    json action = game_notice("warning_threshold_reached", "warning");
    action["remaining_seconds"] = remaining;
    action["message"] = std::to_string(remaining) + " seconds remaining.";
    return action;
}

json exhausted(int pid) {
    return json::array({game_notice("blocked_quota_exhausted", "blocked"),
                        {{"action_type", "terminate_processes"},
                         {"subject_platform_id", kChild},
                         {"tracking_key", "app:game"},
                         {"display_name", "Game"},
                         {"reason_code", "blocked_quota_exhausted"},
                         {"process_ids", {pid}},
                         {"message", "Daily limit exhausted during active session."}}});
}

class Scenario : public testing::Test {
protected:
    json event(const std::string& type, json payload, const std::string& at) {
        return {{"schema_version", 1},      {"type", "event"},     {"event_id", "ev-" + std::to_string(sequence_)},
                {"event_type", type},       {"source", "monitor"}, {"sequence_number", sequence_++},
                {"occurred_at_utc", at},    {"local_offset_minutes", 0}, {"payload", std::move(payload)}};
    }
    json submit(const std::string& type, json payload, const std::string& at) {
        const Answer answer = engine.submit(event(type, std::move(payload), at));
        EXPECT_EQ(answer.code, 0) << answer.document.dump();
        EXPECT_EQ(answer.document.at("disposition"), "applied") << answer.document.dump();
        return answer.document;
    }
    json start_game(int pid, const std::string& at) {
        return submit("process_started",
                      {{"device_id", "dev-1"},
                       {"platform", "linux"},
                       {"subject_platform_id", kChild},
                       {"process_id", pid},
                       {"raw_process_name", "game"},
                       {"normalized_path", "/opt/game/game"},
                       {"path_present", true},
                       {"is_trusted_location", true},
                       {"process_started_at_utc", at}},
                      at);
    }
    json tick(const std::string& at) {
        const Answer answer = engine.tick({{"schema_version", 1},
                                           {"type", "tick_request"},
                                           {"occurred_at_utc", at},
                                           {"local_offset_minutes", 0},
                                           {"tick_reason", "quota_check"}});
        EXPECT_EQ(answer.code, 0) << answer.document.dump();
        return answer.document;
    }
    // The child's status on the game's own limit.
    json game_status(const std::string& at) {
        const Answer answer = engine.query({{"schema_version", 1},
                                            {"type", "status_query"},
                                            {"occurred_at_utc", at},
                                            {"local_offset_minutes", 0},
                                            {"subject_platform_id", kChild}});
        EXPECT_EQ(answer.code, 0) << answer.document.dump();
        status = answer.document;
        for (const json& target : answer.document.at("targets")) {
            if (target.at("tracking_key") == "app:game") return target;
        }
        ADD_FAILURE() << "no status for the game: " << answer.document.dump();
        return json::object();
    }

    Engine engine{json{{"schema_version", 1},
                       {"type", "core_config"},
                       {"device_id", "dev-1"},
                       {"platform", "linux"},
                       {"day_reset_time_local", "04:00"},
                       {"warning_threshold_seconds", {600, 300}},
                       {"lease_duration_seconds", 3600}}};
    json status;
    int sequence_ = 1;
    int next_action = 1;
};

// The game may be played 60 minutes a day (billed in the foreground and background alike); the
// day is a Saturday and the child's clock is UTC.
TEST_F(Scenario, FromInstallToAParentsGrantWithUsageCarriedAcrossThePolicyChange) {
    const json bundle = read_bundle("family.json");
    const Answer installed = engine.replace_policy(bundle);
    ASSERT_EQ(installed.code, 0) << installed.document.dump();
    EXPECT_EQ(installed.document, (json{{"schema_version", 1},
                                        {"type", "policy_replace_result"},
                                        {"accepted", true},
                                        {"policy_revision", 42},
                                        {"policy_hash", "sha256:engine-family"},
                                        {"policy_changed", true},
                                        {"state_changed", false},
                                        {"snapshot_dirty", false}}));

    // The game starts and is allowed.
    const json started = start_game(100, "2024-03-09T10:00:00Z");
    EXPECT_EQ(actions_of(started, next_action), json::array()) << started.dump();

    // Ticks while it runs: nothing until the thresholds, then one warning at each.
    EXPECT_EQ(actions_of(tick("2024-03-09T10:45:00Z"), next_action), json::array());
    EXPECT_EQ(actions_of(tick("2024-03-09T10:50:00Z"), next_action), json::array({warning(600)}));
    EXPECT_EQ(actions_of(tick("2024-03-09T10:52:00Z"), next_action), json::array());
    EXPECT_EQ(actions_of(tick("2024-03-09T10:55:00Z"), next_action), json::array({warning(300)}));

    // Half an hour locked counts as locked time, never against the limit, and nothing is enforced
    // meanwhile.
    const json locked = submit("session_locked", {{"subject_platform_id", kChild}}, "2024-03-09T10:56:00Z");
    EXPECT_EQ(locked.at("primary_reason_code"), "session_locked_accounting_paused");
    EXPECT_EQ(actions_of(tick("2024-03-09T11:10:00Z"), next_action), json::array());
    const json unlocked = submit("session_unlocked", {{"subject_platform_id", kChild}}, "2024-03-09T11:26:00Z");
    EXPECT_EQ(unlocked.at("primary_reason_code"), "session_unlocked_accounting_resumed");
    json game = game_status("2024-03-09T11:26:00Z");
    EXPECT_EQ(game.at("usage").at("total").at("locked_seconds"), 1800);
    EXPECT_EQ(game.at("usage").at("billable_seconds"), 3360);
    EXPECT_EQ(game.at("remaining_seconds"), 240);

    // The child asks for a quarter of an hour more.
    const json asked = submit("request_more_time",
                              {{"subject_platform_id", kChild},
                               {"request_id", "r-1"},
                               {"tracking_key", "app:game"},
                               {"requested_minutes", 15}},
                              "2024-03-09T11:27:00Z");
    json submitted = game_notice("time_extension_request_submitted", "time_extension_request_submitted");
    submitted["message"] = "Requested 15 more minutes for Game.";
    submitted["request_id"] = "r-1";
    submitted["requested_minutes"] = 15;
    EXPECT_EQ(actions_of(asked, next_action), json::array({submitted}));

    // The limit runs out: the child is told once and the game is ended.
    EXPECT_EQ(actions_of(tick("2024-03-09T11:31:00Z"), next_action), exhausted(100));
    EXPECT_EQ(actions_of(tick("2024-03-09T11:32:00Z"), next_action), json::array());

    // The parent grants the request: the new policy carries the decision and the 15 minutes.
    json granted_bundle = bundle;
    granted_bundle["policy_revision"] = 43;
    granted_bundle["policy_hash"] = "sha256:engine-family-43";
    granted_bundle["policy_updated_at"] = "2024-03-09T11:40:00Z";
    json& child = granted_bundle.at("child_policy_sets").at(0);
    child["daily_overrides"].push_back({{"tracking_key", "app:game"},
                                        {"override_type", "add_minutes"},
                                        {"value_minutes", 15},
                                        {"applies_to_date", "2024-03-09"},
                                        {"transaction_id", "ovr-grant-r-1"}});
    child["time_extension_decisions"] = json::array({{{"request_id", "r-1"},
                                                      {"tracking_key", "app:game"},
                                                      {"display_name", "Game"},
                                                      {"status", "granted"},
                                                      {"granted_minutes", 15},
                                                      {"decided_at_utc", "2024-03-09T11:39:30Z"}}});
    const Answer replaced = engine.replace_policy(granted_bundle);
    ASSERT_EQ(replaced.code, 0) << replaced.document.dump();
    EXPECT_EQ(replaced.document.at("policy_revision"), 43);
    EXPECT_EQ(replaced.document.at("policy_changed"), true);
    EXPECT_EQ(replaced.document.at("state_changed"), true);
    EXPECT_EQ(replaced.document.at("snapshot_dirty"), true);
    // Installing it again tells no one twice.
    EXPECT_EQ(engine.replace_policy(granted_bundle).document.at("state_changed"), false);

    // The next tick delivers the queued news and releases the block.
    const json after = tick("2024-03-09T11:41:00Z");
    json news = game_notice("time_extension_request_granted", "time_extension_request_granted");
    news["message"] = "15 minutes granted for Game.";
    news["request_id"] = "r-1";
    news["requested_minutes"] = 15;
    news["granted_minutes"] = 15;
    EXPECT_EQ(actions_of(after, next_action), json::array({news}));
    EXPECT_EQ(after.at("state_changed"), true);
    EXPECT_EQ(after.at("policy_revision"), 43);
    EXPECT_EQ(actions_of(tick("2024-03-09T11:41:30Z"), next_action), json::array());

    // Usage, locked time and the request came across; the limit is the new one.
    game = game_status("2024-03-09T11:41:00Z");
    EXPECT_EQ(game.at("daily_limit_seconds"), 4500);
    EXPECT_EQ(game.at("usage").at("billable_seconds"), 3660);
    EXPECT_EQ(game.at("usage").at("total").at("locked_seconds"), 1800);
    EXPECT_EQ(game.at("remaining_seconds"), 840);
    const json& request = status.at("time_extension_requests").at(0);
    EXPECT_EQ(request.at("request_id"), "r-1");
    EXPECT_EQ(request.at("status"), "granted");
    EXPECT_EQ(request.at("granted_minutes"), 15);

    // Played again, the game warns afresh below the thresholds and runs out at the new limit.
    EXPECT_EQ(actions_of(start_game(101, "2024-03-09T11:42:00Z"), next_action), json::array());
    EXPECT_EQ(actions_of(tick("2024-03-09T11:47:00Z"), next_action), json::array({warning(540)}));
    EXPECT_EQ(actions_of(tick("2024-03-09T11:52:00Z"), next_action), json::array({warning(240)}));
    EXPECT_EQ(actions_of(tick("2024-03-09T11:56:00Z"), next_action), exhausted(101));
}

}  // namespace
}  // namespace norvale::policy
