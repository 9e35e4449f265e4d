#include "cloud/events/remote_command_applicator.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/testing/scoped_time_zone.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;
using Json = contracts::coding::Json;
using Kind = RemoteCommandApplicator::Kind;
using Outcome = RemoteCommandApplicator::Outcome;

const Timestamp applicatorNow = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(12);

// A bundle of the policy-sets dialect: child 501 with an app rule, a group rule and a device limit;
// child 502 without screen limits. Members the edit must keep are sprinkled in.
const char* const policySetsBundle = R"({
  "zeta": {"kept": true}, "alpha": 1.5, "policy_revision": 7,
  "child_policy_sets": [
    {"subject_platform_id": "502", "compiled_app_rules": [{"tracking_key": "com.other"}]},
    {"subject_platform_id": "501", "note": "kept",
     "screen_time_policy": {"device_daily_limit_minutes": 120},
     "compiled_app_rules": [{"tracking_key": "Com.Example.Game"}, {"group_tracking_key": "group:homework"}],
     "daily_overrides": [{"transaction_id": "older", "tracking_key": "com.example.game", "override_type": "block"}]}
  ]})";

// A bundle of the server dialect.
const char* const serverBundle = R"({
  "child_policies": [
    {"user_sid": "s-1", "policies": [{"app_key": "com.example.chat"}, {"app": "Notes"}],
     "screen_time": {"global_daily_limit_minutes": 60},
     "compiled_time_limit_policies": [{"target": {"tracking_key": "group:games"}}, {"target": {"kind": "device"}}],
     "daily_overrides": "not a list"}
  ]})";

RemoteCommandApplicator::Result applyTo(const char* bundle, const std::string& type, const RemoteCommandPayload& payload,
                                        const std::string& reset = "00:00") {
    return RemoteCommandApplicator{}.apply(bundle, type, "cmd-1", payload, applicatorNow, reset);
}

// The overrides of the child named `subject` in the edited bundle.
Json overridesOf(const RemoteCommandApplicator::Result& result, const char* list, const char* field, const char* subject) {
    const Json document = Json::parse(result.mutatedBundle.value());
    for (const Json& child : document.at(list)) {
        if (child.at(field) == subject) return child.value("daily_overrides", Json());
    }
    return Json();
}

TEST(RemoteCommandApplicator, KindOfEveryTypeAndAlias) {
    const struct {
        const char* type;
        std::optional<Kind> kind;
    } cases[] = {
        {"block", Kind::block},
        {" Block-Now\n", Kind::block},
        {"UNBLOCK", Kind::unblock},
        {"clear-block", Kind::unblock},
        {"\tClear_Block_Now ", Kind::unblock},
        {"temporary_unlock", Kind::temporaryUnlock},
        {"Temporary-Unlock-Until", Kind::temporaryUnlock},
        {"unlock", Kind::temporaryUnlock},
        {"Grant-Extra-Minutes", Kind::extraTime},
        {"grant_extra_time", Kind::extraTime},
        {"EXTRA_TIME", Kind::extraTime},
        {"add-minutes", Kind::extraTime},
        {"set_usage", std::nullopt},
        {"parent_guidance", std::nullopt},
        {"block now", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteCommandApplicator{}.kind(c.type), c.kind) << '"' << c.type << '"';
}

TEST(RemoteCommandApplicator, RefusalsCarryTheirMessages) {
    const struct {
        const char* bundle;
        const char* type;
        RemoteCommandPayload payload;
        Outcome outcome;
        const char* message;
    } cases[] = {
        {policySetsBundle, "set_usage", {{"subject_platform_id", "501"}}, Outcome::ignored, "Unsupported remote command type."},
        {"{not json", "block", {}, Outcome::failed, "Cached policy bundle is not valid JSON."},
        {"[1, 2]", "block", {}, Outcome::failed, "Cached policy bundle is not valid JSON."},
        {policySetsBundle, "block", {{"app_key", "com.example.game"}, {"subject_platform_id", "  "}}, Outcome::rejected,
         "Remote command payload must include subject_platform_id, child_platform_id, or user_sid."},
        {policySetsBundle, "block", {{"subject_platform_id", "501"}, {"target_kind", "group"}}, Outcome::rejected,
         "Remote command payload must identify a target tracking key, app key, group, or app."},
        {policySetsBundle, "block", {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"applies_to_date", "2026-02-30"}},
         Outcome::rejected, "Remote command payload includes an invalid applies_to_date."},
        {policySetsBundle, "block", {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"usage_date", "5 March"}},
         Outcome::rejected, "Remote command payload includes an invalid applies_to_date."},
        {policySetsBundle, "extra_time", {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"minutes", "0"}},
         Outcome::rejected, "Extra-time commands must include a positive minute value."},
        {policySetsBundle, "extra_time", {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"minutes", "ten"}},
         Outcome::rejected, "Extra-time commands must include a positive minute value."},
        // The first readable value, 0, is taken even though a later key holds 20.
        {policySetsBundle, "unlock",
         {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"value_minutes", "0"}, {"minutes", "20"}},
         Outcome::rejected, "Temporary unlock commands must include an unlock timestamp or positive duration."},
        {policySetsBundle, "unlock",
         {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"until", "2026-03-05T11:59:59Z"}},
         Outcome::rejected, "Temporary unlock commands must expire in the future."},
        {R"({"child_policy_sets": [1], "child_policies": {}})", "block",
         {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}}, Outcome::rejected,
         "Cached policy bundle has neither child_policy_sets nor child_policies."},
        {policySetsBundle, "block", {{"subject_platform_id", "503"}, {"app_key", "com.example.game"}}, Outcome::rejected,
         "Remote command target child is not present in the cached policy bundle."},
        {policySetsBundle, "block", {{"subject_platform_id", "501"}, {"app_key", "com.missing"}}, Outcome::rejected,
         "Remote command target is not present in the cached child policy."},
        // The whole screen takes extra time only.
        {policySetsBundle, "block", {{"subject_platform_id", "501"}, {"tracking_key", "screen:device"}}, Outcome::rejected,
         "Remote command target is not present in the cached child policy."},
        {policySetsBundle, "extra_time", {{"subject_platform_id", "502"}, {"tracking_key", "screen:device"}, {"minutes", "5"}},
         Outcome::rejected, "Remote command target is not present in the cached child policy."},
        {policySetsBundle, "extra_time", {{"subject_platform_id", "501"}, {"tracking_key", "screen:global"}, {"minutes", "5"}},
         Outcome::rejected, "Remote command target is not present in the cached child policy."},
        {serverBundle, "unlock", {{"user_sid", "S-1"}, {"tracking_key", "screen:global"}, {"minutes", "5"}}, Outcome::rejected,
         "Remote command target is not present in the cached child policy."},
    };
    for (const auto& c : cases) {
        const auto result = applyTo(c.bundle, c.type, c.payload);
        EXPECT_EQ(result.outcome, c.outcome) << c.message;
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(result.mutatedBundle.has_value()) << c.message;
    }
}

TEST(RemoteCommandApplicator, WritesTheEntryOfEachKind) {
    platform::testing::ScopedTimeZone zone("UTC");
    const struct {
        const char* type;
        RemoteCommandPayload payload;
        const char* entry;  // the appended override
    } cases[] = {
        {"Grant-Extra-Minutes",
         {{"Subject_Platform_Id", "501"}, {"APP_KEY", " Com.Example.Game "}, {"minutes", "15"}},
         R"({"tracking_key":"com.example.game","override_type":"add_minutes","applies_to_date":"2026-03-05",
             "transaction_id":"cmd-1","value_minutes":15})"},
        // A value that does not read as a number is passed over.
        {"extra_time",
         {{"child_platform_id", "501"}, {"app", "com.example.game"}, {"value_minutes", "lots"}, {"extra_minutes", "+7"}},
         R"({"tracking_key":"com.example.game","override_type":"add_minutes","applies_to_date":"2026-03-05",
             "transaction_id":"cmd-1","value_minutes":7})"},
        {"block_now",
         {{"user_sid", "501"}, {"tracking_key", "Homework"}, {"target_kind", "Group"}, {"transaction_id", " tx-9 "}},
         R"({"tracking_key":"group:homework","override_type":"block","applies_to_date":"2026-03-05",
             "transaction_id":"tx-9","value_timestamp":"2026-03-05T12:00:00Z"})"},
        {"block",
         {{"subject_platform_id", "501"}, {"tracking_key", "group:Homework"}, {"kind", "group"}, {"blocked_now", "maybe"},
          {"blocked", "No"}, {"applies_to_date", "2026-03-04"}},
         R"({"tracking_key":"group:homework","override_type":"unblock","applies_to_date":"2026-03-04",
             "transaction_id":"cmd-1","value_timestamp":"2026-03-05T12:00:00Z"})"},
        {"clear_block",
         {{"subject_platform_id", "501"}, {"group_id", "HomeWork"}, {"source_id", "s-2"}},
         R"({"tracking_key":"group:homework","override_type":"unblock","applies_to_date":"2026-03-05",
             "transaction_id":"s-2"})"},
        {"temporary_unlock",
         {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"duration_minutes", "20"}},
         R"({"tracking_key":"com.example.game","override_type":"temporary_unlock","applies_to_date":"2026-03-05",
             "transaction_id":"cmd-1","value_timestamp":"2026-03-05T12:20:00Z"})"},
        // The moment is read with and without a fraction; it is written without one.
        {"unlock",
         {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}, {"value_timestamp", "soon"},
          {"expires_at", "2026-03-05T13:30:00.750+01:00"}},
         R"({"tracking_key":"com.example.game","override_type":"temporary_unlock","applies_to_date":"2026-03-05",
             "transaction_id":"cmd-1","value_timestamp":"2026-03-05T12:30:00Z"})"},
        {"extra_time",
         {{"subject_platform_id", "501"}, {"tracking_key", "SCREEN:DEVICE"}, {"granted_minutes", "30"}},
         R"({"tracking_key":"screen:device","override_type":"add_minutes","applies_to_date":"2026-03-05",
             "transaction_id":"cmd-1","value_minutes":30})"},
    };
    for (const auto& c : cases) {
        const auto result = applyTo(policySetsBundle, c.type, c.payload);
        ASSERT_EQ(result.outcome, Outcome::applied) << c.entry << " " << result.message;
        EXPECT_EQ(result.message, "Remote command was applied to the cached policy bundle.");
        const Json overrides = overridesOf(result, "child_policy_sets", "subject_platform_id", "501");
        ASSERT_EQ(overrides.size(), 2u) << c.entry;
        EXPECT_EQ(overrides[0].at("transaction_id"), "older");
        EXPECT_EQ(overrides[1], Json::parse(c.entry)) << c.type;
    }
}

TEST(RemoteCommandApplicator, DatesByTheDayResetWhenNoDateIsGiven) {
    platform::testing::ScopedTimeZone zone("UTC");
    const Timestamp sixInTheMorning = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(6);
    const auto result = RemoteCommandApplicator{}.apply(
        policySetsBundle, "block", "c", {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}},
        sixInTheMorning, "07:00");
    ASSERT_EQ(result.outcome, Outcome::applied);
    EXPECT_EQ(overridesOf(result, "child_policy_sets", "subject_platform_id", "501")[1].at("applies_to_date"), "2026-03-04");
}

TEST(RemoteCommandApplicator, ServerDialectTargets) {
    const struct {
        const char* type;
        RemoteCommandPayload payload;
        bool applied;
    } cases[] = {
        {"block", {{"user_sid", "S-1"}, {"app_key", "COM.EXAMPLE.CHAT"}}, true},
        {"block", {{"user_sid", "s-1"}, {"app", "notes"}}, true},
        {"block", {{"user_sid", "s-1"}, {"group_id", "games"}}, true},  // a limit policy names it
        {"block", {{"user_sid", "s-1"}, {"app_key", "com.absent"}}, false},
        {"extra_time", {{"user_sid", "s-1"}, {"tracking_key", "screen:global"}, {"minutes", "5"}}, true},
        {"extra_time", {{"user_sid", "s-1"}, {"tracking_key", "screen:device"}, {"minutes", "5"}}, true},  // kind "device"
        {"block", {{"user_sid", "s-1"}, {"tracking_key", "screen:device"}}, false},
        {"block", {{"subject_platform_id", "s-2"}, {"app", "notes"}}, false},
    };
    for (const auto& c : cases) {
        const auto result = applyTo(serverBundle, c.type, c.payload);
        EXPECT_EQ(result.outcome == Outcome::applied, c.applied) << result.message;
        if (!result.mutatedBundle) continue;
        // "daily_overrides" was no list: it is replaced by one holding only the new entry.
        EXPECT_EQ(overridesOf(result, "child_policies", "user_sid", "s-1").size(), 1u);
    }
}

TEST(RemoteCommandApplicator, BundleWithBothListsIsEditedInThePolicySetsOnly) {
    const char* both = R"({"child_policies": [{"user_sid": "501", "policies": [{"app_key": "com.example.game"}]}],
                           "child_policy_sets": [{"subject_platform_id": "501",
                                                  "compiled_app_rules": [{"tracking_key": "com.example.game"}]}]})";
    const auto result = applyTo(both, "block", {{"subject_platform_id", "501"}, {"app_key", "com.example.game"}});
    ASSERT_EQ(result.outcome, Outcome::applied);
    EXPECT_EQ(overridesOf(result, "child_policy_sets", "subject_platform_id", "501").size(), 1u);
    EXPECT_TRUE(overridesOf(result, "child_policies", "user_sid", "501").is_null());
}

TEST(RemoteCommandApplicator, SameTransactionReplacesAndTheRestStaysAsItWas) {
    const RemoteCommandPayload first{{"subject_platform_id", "501"}, {"app_key", "com.example.game"},
                                     {"minutes", "5"}, {"request_id", "TX"}};
    const auto once = applyTo(policySetsBundle, "extra_time", first);
    ASSERT_EQ(once.outcome, Outcome::applied);
    RemoteCommandPayload second = first;
    second["minutes"] = "9";
    second["request_id"] = "tx";
    const auto twice = RemoteCommandApplicator{}.apply(*once.mutatedBundle, "extra_time", "cmd-2", second,
                                                       applicatorNow, "00:00");
    ASSERT_EQ(twice.outcome, Outcome::applied);

    // The keys come out sorted at every level.
    Json edited = Json::parse(*twice.mutatedBundle);
    EXPECT_EQ(*twice.mutatedBundle, edited.dump());
    EXPECT_LT(twice.mutatedBundle->find("\"alpha\""), twice.mutatedBundle->find("\"zeta\""));

    const Json overrides = edited["child_policy_sets"][1]["daily_overrides"];
    ASSERT_EQ(overrides.size(), 2u);
    EXPECT_EQ(overrides[0].at("transaction_id"), "older");
    EXPECT_EQ(overrides[1].at("transaction_id"), "tx");
    EXPECT_EQ(overrides[1].at("value_minutes"), 9);

    // Everything but the edited overrides is what the cache held.
    Json original = Json::parse(policySetsBundle);
    edited["child_policy_sets"][1].erase("daily_overrides");
    original["child_policy_sets"][1].erase("daily_overrides");
    EXPECT_EQ(edited, original);
}

}  // namespace
}  // namespace norvale::daemon
