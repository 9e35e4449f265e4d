#pragma once
// Engines on a fixed clock, and a busy state reached through the engine's own operations, for the
// tests of snapshot export and import.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "engine_fixtures.hpp"

namespace norvale::policy::testing_fixtures {

class FixedClock final : public Clock {
public:
    explicit FixedClock(Instant at) : at_(at) {}
    Instant now() const override { return at_; }

private:
    Instant at_;
};

inline const Instant kExportedAt{1'710'000'000, 125'000'000};  // 2024-03-09T16:00:00.125Z

inline std::unique_ptr<PolicyCore> engine_at(Instant clock = kExportedAt) {
    auto created = PolicyCore::create(CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", {}, 300},
                                      std::make_shared<FixedClock>(clock));
    if (!created) {
        ADD_FAILURE() << created.error().message;
        return nullptr;
    }
    return std::move(created->core);
}

// Three children with a game in a group, a music player billed for background time and the
// screen, each with its own limit.
inline PolicyState busy_policy() {
    PolicyStateParts parts;
    parts.policy_revision = 12;
    parts.policy_hash = "sha256:busy";
    for (const char* subject : {"1001", "1002", "1003"}) {
        PolicyRule game = rule("game", "app:game");
        game.group_id = "kids";
        parts.policies[subject] = {game, rule("music", "app:music")};
        parts.time_limit_policies[subject] = {
            limit("app", "app:game", "Game", 3600),
            with_accounting(limit("app", "app:music", "Music", 7200), accounting(false, true, false)),
            limit("group", "group:kids", "Kids", 5400),
            limit("device", "screen:device", "This computer", 10800),
        };
    }
    return finalize_policy_state(std::move(parts));
}

// Usage over two usage days, open and closed sessions, a locked child, an idle child, warnings,
// blocks, requests in every status and queued notifications.
inline void make_busy(PolicyCore& core) {
    core.put_policy_in_force(busy_policy());
    const auto start = [&](std::int32_t pid, const char* subject, const char* key, const char* when,
                           bool grouped = false) {
        const Instant started = at(when);
        ActiveProcess p = grouped ? active_process(pid, subject, key, started, "group:kids", "Kids")
                                  : active_process(pid, subject, key, started);
        EXPECT_TRUE(core.add_active_process(std::move(p), started));
    };
    start(300, "1003", "app:game", "2024-03-09T02:32:00Z", true);
    start(101, "1001", "app:game", "2024-03-09T02:30:00Z", true);
    start(102, "1001", "app:music", "2024-03-09T02:30:00.5Z");
    // Ticks every four minutes, within the lease, across the 04:00 reset: usage falls on two dates.
    const auto tick_until = [&](Instant& tick, Instant end) {
        for (; tick < end; tick = add_seconds(tick, 240)) {
            core.apply_leases(tick, 0);
            core.apply_paused_leases(tick, 0);
        }
    };
    Instant tick = at("2024-03-09T02:34:00.25Z");
    tick_until(tick, at("2024-03-09T03:50:00Z"));
    start(205, "1002", "app:game", "2024-03-09T03:50:00Z", true);
    tick_until(tick, at("2024-03-09T04:08:00Z"));
    start(103, "1001", "app:game", "2024-03-09T04:08:00Z", true);
    start(206, "1002", "app:music", "2024-03-09T04:08:00Z");
    start(207, "1002", "web:domain:example.org", "2024-03-09T04:09:00Z");
    core.runtime().user_activity["1001"] = UserActivity{101, std::nullopt};
    core.runtime().user_activity["1002"] = UserActivity{std::nullopt, at("2024-03-09T04:05:00Z")};
    EXPECT_TRUE(core.pause_subject_accounting("1003", at("2024-03-09T04:06:00.001Z")));
    tick_until(tick, at("2024-03-09T04:13:00Z"));
    EXPECT_TRUE(core.remove_active_process(206, at("2024-03-09T04:12:00Z")));

    RuntimeState& runtime = core.runtime();
    runtime.warning_state[build_state_key("1001", "app:game", "2024-03-09")] = {600, 300};
    runtime.warning_state[build_state_key("1002", "group:kids", "2024-03-08")] = {300};
    runtime.warning_state[build_state_key("1003", "app:game", "2024-03-08")] = {60, 120};
    runtime.blocked_state.insert(build_state_key("1003", "app:game", "2024-03-08"));
    runtime.blocked_state.insert(build_state_key("1001", "screen:device", "2024-03-09"));

    const auto request = [&](const char* subject, const char* id, const char* when, TimeExtensionRequestStatus status,
                             std::int32_t granted, const char* decided) {
        TimeExtensionRequestState r;
        r.subject_platform_id = subject;
        r.request_id = id;
        r.tracking_key = "app:game";
        r.display_name = "Game";
        r.requested_minutes = 30;
        r.requested_at = at(when);
        r.status = status;
        r.granted_minutes = granted;
        if (decided != nullptr) {
            r.decided_at = at(decided);
            r.decision_message = "from a parent";
        } else {
            r.request_message = "more please";
        }
        runtime.time_extension_requests[build_request_key(subject, id)] = std::move(r);
    };
    request("1002", "r-9", "2024-03-09T04:00:00Z", TimeExtensionRequestStatus::pending, 0, nullptr);
    request("1001", "r-2", "2024-03-09T03:00:00Z", TimeExtensionRequestStatus::granted, 15,
            "2024-03-09T03:01:00.000001Z");
    request("1001", "r-1", "2024-03-09T03:00:00Z", TimeExtensionRequestStatus::denied, 0, "2024-03-09T03:02:00Z");

    runtime.pending_child_notifications.push_back({"1001", "app:game", "Game", "time_extension_request_granted",
                                                   "time_extension_request_granted", std::nullopt, "from a parent",
                                                   "r-2", 30, 15});
    runtime.pending_child_notifications.push_back({"1001", "app:game", "Game", "time_extension_request_denied",
                                                   "time_extension_request_denied", std::nullopt, std::nullopt, "r-1",
                                                   30, std::nullopt});
}

}  // namespace norvale::policy::testing_fixtures
