// A child's requests for more time, and the parent's decisions on them that arrive with a policy:
// what is recorded, what the child is told, and that a decision already reflected tells no one again.
#include "core/engine/more_time_requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "snapshot_fixtures.hpp"

namespace norvale::policy {

// Found by argument lookup, so outside the unnamed namespace.
inline void PrintTo(const QueuedChildNotification& n, std::ostream* os) {
    *os << "{" << n.subject_platform_id << " " << n.tracking_key << " '" << n.display_name << "' " << n.reason_code
        << " kind " << n.notification_kind << " msg '" << n.message.value_or("-") << "' req "
        << n.request_id.value_or("-") << " asked "
        << (n.requested_minutes ? std::to_string(*n.requested_minutes) : "-") << " granted "
        << (n.granted_minutes ? std::to_string(*n.granted_minutes) : "-") << "}";
}

namespace {

using namespace testing_fixtures;
using Status = TimeExtensionRequestStatus;

const Instant kClock = parse_utc("2024-03-09T16:00:00Z").value();
const Instant kAsked = parse_utc("2024-03-09T10:00:00Z").value();
const Instant kDecided = parse_utc("2024-03-09T10:20:00Z").value();
const Instant kUpdated = parse_utc("2024-03-09T10:30:00Z").value();

RequestMoreTimePayload asking(std::string request_id, std::string tracking_key, std::int32_t minutes,
                              std::optional<std::string> display_name = std::nullopt,
                              std::optional<std::string> message = std::nullopt,
                              std::optional<std::string> subject = "1001") {
    return RequestMoreTimePayload{std::move(subject), std::move(request_id), std::move(tracking_key),
                                  std::move(display_name), minutes, std::move(message)};
}

TimeExtensionDecision decision(std::string request_id, Status status, std::uint32_t granted,
                               std::optional<Instant> decided_at = kDecided,
                               std::optional<std::string> message = std::nullopt) {
    return TimeExtensionDecision{std::move(request_id), "app:game", "Games", status, granted, decided_at,
                                 std::move(message)};
}

QueuedChildNotification granted_notice(std::string message, std::int32_t asked, std::int32_t granted,
                                       std::string request_id = "r-1") {
    return QueuedChildNotification{"1001",
                                   "app:game",
                                   "Games",
                                   "time_extension_request_granted",
                                   "time_extension_request_granted",
                                   std::nullopt,
                                   std::move(message),
                                   std::move(request_id),
                                   asked,
                                   granted};
}

// A child (1001) with a limit on games, on an engine whose clock reads kClock.
class MoreTime : public testing::Test {
protected:
    MoreTime() { install({}); }

    // Puts in force the game limit with these decisions for the child; the bundle's update time is
    // `updated_at`.
    PolicyReplaceResult install(std::vector<TimeExtensionDecision> decisions,
                                std::optional<Instant> updated_at = std::nullopt) {
        PolicyStateParts parts;
        parts.policies["1001"] = {rule("game", "app:game")};
        parts.time_limit_policies["1001"] = {limit("app", "app:game", "Games", 3600)};
        for (TimeExtensionDecision& d : decisions) {
            const std::string id = d.request_id;
            parts.time_extension_decisions["1001"][id] = std::move(d);
        }
        return core->apply_policy_state(finalize_policy_state(std::move(parts)), updated_at);
    }
    ProcessingResult ask(const RequestMoreTimePayload& payload) {
        return handle_request_more_time(*core, "e-1", payload, kAsked);
    }
    const TimeExtensionRequestState& request(const char* id) const {
        return core->runtime().time_extension_requests.at(build_request_key("1001", id));
    }
    const std::vector<QueuedChildNotification>& queued() const {
        return core->runtime().pending_child_notifications;
    }

    std::unique_ptr<PolicyCore> core = engine_at(kClock);
};

TEST_F(MoreTime, AnAcceptedRequestIsRecordedAndRepeatedToTheChild) {
    const ProcessingResult result = ask(asking(" r-1 ", " app:game ", 15, std::nullopt, "  level 3 please "));

    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.disposition, Disposition::applied);
    EXPECT_EQ(result.primary_reason_code, "time_extension_request_submitted");
    EXPECT_TRUE(result.state_changed);
    EXPECT_TRUE(result.snapshot_dirty);
    ASSERT_EQ(result.actions.size(), 1u);
    const ActionRequest& action = result.actions[0];
    EXPECT_EQ(action.action_type, "emit_notification");
    EXPECT_EQ(action.subject_platform_id, "1001");
    EXPECT_EQ(action.tracking_key, "app:game");
    EXPECT_EQ(action.display_name, "Games");
    EXPECT_EQ(action.reason_code, "time_extension_request_submitted");
    EXPECT_EQ(action.notification_kind, "time_extension_request_submitted");
    EXPECT_EQ(action.message, "Requested 15 more minutes for Games.");
    EXPECT_EQ(action.request_id, "r-1");
    EXPECT_EQ(action.requested_minutes, 15);
    EXPECT_EQ(action.remaining_seconds, std::nullopt);
    EXPECT_EQ(action.granted_minutes, std::nullopt);

    EXPECT_EQ(request("r-1"), (TimeExtensionRequestState{"1001", "r-1", "app:game", "Games", 15, kAsked, Status::pending,
                                                         "level 3 please", 0, std::nullopt, std::nullopt}));
}

TEST_F(MoreTime, TheChildsNameForTheTargetIsKeptAsGiven) {
    const ProcessingResult result = ask(asking("r-1", "app:game", 240, " Minecraft ", "   "));
    EXPECT_EQ(result.actions.at(0).message, "Requested 240 more minutes for  Minecraft .");
    EXPECT_EQ(request("r-1").display_name, " Minecraft ");
    EXPECT_EQ(request("r-1").request_message, std::nullopt);
}

struct IgnoredCase {
    const char* name;
    RequestMoreTimePayload payload;
    const char* reason;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredRequests : public MoreTime, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredRequests, ChangeNothing) {
    ASSERT_EQ(ask(asking("r-0", "app:game", 15)).disposition, Disposition::applied);
    const RuntimeState before = core->runtime();

    const ProcessingResult result = ask(GetParam().payload);
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.disposition, Disposition::ignored);
    EXPECT_EQ(result.primary_reason_code, GetParam().reason);
    EXPECT_FALSE(result.state_changed);
    EXPECT_FALSE(result.snapshot_dirty);
    EXPECT_TRUE(result.actions.empty());
    EXPECT_EQ(core->runtime(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoredRequests,
    testing::Values(
        IgnoredCase{"no_subject", asking("r-1", "app:game", 15, {}, {}, std::nullopt), "ignored_missing_subject"},
        IgnoredCase{"blank_subject", asking("r-1", "app:game", 15, {}, {}, "   "), "ignored_missing_subject"},
        IgnoredCase{"not_a_multiple_of_5", asking("r-1", "app:game", 7), "ignored_invalid_time_extension_request"},
        IgnoredCase{"zero_minutes", asking("r-1", "app:game", 0), "ignored_invalid_time_extension_request"},
        IgnoredCase{"negative_minutes", asking("r-1", "app:game", -15), "ignored_invalid_time_extension_request"},
        IgnoredCase{"blank_request_id", asking(" ", "app:game", 15), "ignored_invalid_time_extension_request"},
        IgnoredCase{"blank_tracking_key", asking("r-1", " ", 15), "ignored_invalid_time_extension_request"},
        IgnoredCase{"target_without_a_limit", asking("r-1", "app:editor", 15), "ignored_not_monitored"},
        IgnoredCase{"request_id_used_before", asking(" r-0", "app:game", 30),
                    "ignored_duplicate_time_extension_request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MoreTime, AGrantTellsTheChildOnceAndAChangedGrantOnceMore) {
    ask(asking("r-1", "app:game", 15, std::nullopt, "please"));

    const PolicyReplaceResult granted = install({decision("r-1", Status::granted, 15)});
    EXPECT_TRUE(granted.state_changed);
    EXPECT_TRUE(granted.snapshot_dirty);
    EXPECT_EQ(queued(), std::vector{granted_notice("15 minutes granted for Games.", 15, 15)});
    // The child's side of the request stays.
    EXPECT_EQ(request("r-1"), (TimeExtensionRequestState{"1001", "r-1", "app:game", "Games", 15, kAsked, Status::granted,
                                                         "please", 15, kDecided, std::nullopt}));

    // Every bundle repeats its decisions: the same one again changes and tells nothing.
    const PolicyReplaceResult again = install({decision("r-1", Status::granted, 15)});
    EXPECT_FALSE(again.state_changed);
    EXPECT_FALSE(again.snapshot_dirty);
    EXPECT_EQ(queued().size(), 1u);

    // Other minutes are news; only another message is not.
    EXPECT_TRUE(install({decision("r-1", Status::granted, 30)}).state_changed);
    EXPECT_EQ(queued().back(), granted_notice("30 minutes granted for Games.", 15, 30));
    EXPECT_TRUE(install({decision("r-1", Status::granted, 30, kDecided, "Have fun.")}).state_changed);
    EXPECT_EQ(queued().size(), 2u);
    EXPECT_EQ(request("r-1").decision_message, "Have fun.");
}

TEST_F(MoreTime, TheParentsOwnWordsReplaceTheBuiltMessage) {
    ask(asking("r-1", "app:game", 15));
    install({decision("r-1", Status::granted, 15, kDecided, "Finish your build, then dinner.")});
    EXPECT_EQ(queued(), std::vector{granted_notice("Finish your build, then dinner.", 15, 15)});
}

TEST_F(MoreTime, ADenialOfARequestNeverSeenCreatesItAndTellsTheChild) {
    const PolicyReplaceResult result = install({decision("r-9", Status::denied, 0)});
    EXPECT_TRUE(result.state_changed);
    EXPECT_EQ(request("r-9"), (TimeExtensionRequestState{"1001", "r-9", "app:game", "Games", 0, kDecided,
                                                         Status::denied, std::nullopt, 0, kDecided, std::nullopt}));
    EXPECT_EQ(queued(), (std::vector{QueuedChildNotification{"1001", "app:game", "Games",
                                                             "time_extension_request_denied",
                                                             "time_extension_request_denied", std::nullopt,
                                                             "More time request denied for Games.", "r-9", 0,
                                                             std::nullopt}}));
}

TEST_F(MoreTime, APendingDecisionOnANewRequestRecordsItWithoutNewsOrChange) {
    const PolicyReplaceResult result = install({decision("r-9", Status::pending, 0, std::nullopt)});
    EXPECT_FALSE(result.state_changed);
    EXPECT_FALSE(result.snapshot_dirty);
    EXPECT_TRUE(queued().empty());
    // Dated by the engine's clock, which is never stored as a decision time.
    EXPECT_EQ(request("r-9").requested_at, kClock);
    EXPECT_EQ(request("r-9").decided_at, std::nullopt);
    EXPECT_EQ(request("r-9").status, Status::pending);
}

struct DatingCase {
    const char* name;
    std::optional<Instant> decided_at;
    std::optional<Instant> updated_at;
    Instant requested_at;                   // of a request first known from the decision
    std::optional<Instant> stored_decision;  // its decided_at afterwards
};

void PrintTo(const DatingCase& c, std::ostream* os) { *os << c.name; }

class DecisionDating : public MoreTime, public testing::WithParamInterface<DatingCase> {};

TEST_P(DecisionDating, UsesTheDecisionsTimeThenTheBundlesThenTheClock) {
    const DatingCase& c = GetParam();
    EXPECT_TRUE(install({decision("r-9", Status::granted, 10, c.decided_at)}, c.updated_at).state_changed);
    EXPECT_EQ(request("r-9").requested_at, c.requested_at);
    EXPECT_EQ(request("r-9").decided_at, c.stored_decision);
    // The same bundle again is no change.
    EXPECT_FALSE(install({decision("r-9", Status::granted, 10, c.decided_at)}, c.updated_at).state_changed);
    EXPECT_EQ(queued().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecisionDating,
                         testing::Values(DatingCase{"decision_time", kDecided, kUpdated, kDecided, kDecided},
                                         DatingCase{"bundle_time", std::nullopt, kUpdated, kUpdated, kUpdated},
                                         DatingCase{"clock", std::nullopt, std::nullopt, kClock, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MoreTime, DecisionsOfSeveralChildrenQueueInChildAndRequestOrder) {
    PolicyStateParts parts;
    for (const char* subject : {"1002", "1001"}) {
        parts.time_limit_policies[subject] = {limit("app", "app:game", "Games", 3600)};
        for (const char* id : {"r-2", "r-1"}) {
            parts.time_extension_decisions[subject][id] = decision(id, Status::denied, 0);
        }
    }
    core->apply_policy_state(finalize_policy_state(std::move(parts)), std::nullopt);
    std::vector<std::string> order;
    for (const QueuedChildNotification& n : queued()) order.push_back(n.subject_platform_id + " " + *n.request_id);
    EXPECT_EQ(order, (std::vector<std::string>{"1001 r-1", "1001 r-2", "1002 r-1", "1002 r-2"}));
}

}  // namespace
}  // namespace norvale::policy
