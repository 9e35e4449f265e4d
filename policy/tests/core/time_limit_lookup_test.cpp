#include "core/policy/time_limit_lookup.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

PolicyRule named(PolicyRule r, std::string display_name) {
    r.display_name = std::move(display_name);
    return r;
}

std::string name_of(const PolicyRule* r) { return r == nullptr ? "<none>" : r->display_name; }

TEST(GetPolicyByTrackingKey, RanksAnswersAndSearchesTheSubjectBeforeTheDefaults) {
    struct Case {
        const char* name;
        std::vector<PolicyRule> own;
        std::vector<PolicyRule> defaults;
        const char* key;
        const char* found;
    };
    const PolicyRule global = named(rule("game.exe", "app:game"), "global");
    const PolicyRule device = named(device_rule(rule("game.exe", "app:game"), "dev-1"), "device");
    for (const Case& c : std::initializer_list<Case>{
             {"device-suffixed key finds the device rule", {global, device}, {}, "app:game:dev-1", "device"},
             {"plain key: device scope outranks a later global rule", {device, global}, {}, "app:game", "device"},
             {"plain key: device scope outranks an earlier global rule", {global, device}, {}, "app:game", "device"},
             {"letter case is ignored", {global}, {}, "APP:Game", "global"},
             {"blanks around the key", {global}, {}, " \tapp:game ", "global"},
             {"the app key does not answer when there is a tracking key", {global}, {}, "GAME.exe", "<none>"},
             {"the app key is the base key without a tracking key", {named(rule("game.exe"), "bare")}, {}, "GAME.exe",
              "bare"},
             {"the group key answers",
              {[] {
                  PolicyRule r = named(rule("game.exe", "app:game"), "grouped");
                  r.group_id = "kids";
                  return r;
              }()},
              {}, "Group:Kids", "grouped"},
             {"strong outranks a later provisional rule", {global, provisional(named(rule("game.exe", "app:game"), "p"))},
              {}, "app:game", "global"},
             {"equal ranks: the later rule of one app key", {global, named(rule("game.exe", "app:game"), "later")}, {},
              "app:game", "later"},
             {"equal ranks: the rule of the greater app key",
              {named(rule("zeta.exe", "app:game"), "zeta"), named(rule("alpha.exe", "app:game"), "alpha")}, {},
              "app:game", "zeta"},
             {"an answer only through the device-suffixed key outranks a direct one",
              {device, named(rule("other.exe", "app:game:dev-1"), "direct")}, {}, "app:game:dev-1", "device"},
             {"the subject's rules come before the defaults", {global}, {device}, "app:game", "global"},
             {"the defaults answer for a subject without a rule", {}, {device}, "app:game", "device"},
             {"a rule without an app key is found by its exact tracking key",
              {named(rule("", "app:keyless"), "keyless")}, {}, " app:keyless ", "keyless"},
             {"...but not in other letter case", {named(rule("", "app:keyless"), "keyless")}, {}, "App:Keyless",
              "<none>"},
             {"a default rule without an app key", {}, {named(rule("", "app:keyless"), "default keyless")},
              "app:keyless", "default keyless"},
             {"unknown key", {global}, {device}, "app:chess", "<none>"},
         }) {
        PolicyStateParts parts;
        parts.policies["1001"] = c.own;
        parts.default_policies = c.defaults;
        const PolicyState state = finalize_policy_state(std::move(parts));
        EXPECT_EQ(name_of(get_policy_by_tracking_key(state, "1001", c.key)), c.found) << c.name;
    }
}

TEST(GetPolicyByTrackingKey, AnswersFromACopyOfTheStateAfterTheOriginalIsGone) {
    std::optional<PolicyState> original;
    {
        PolicyStateParts parts;
        parts.policies["1001"] = {named(rule("game.exe", "app:game"), "game")};
        original = finalize_policy_state(std::move(parts));
    }
    const PolicyState copy = *original;
    original.reset();
    const PolicyRule* found = get_policy_by_tracking_key(copy, "1001", "app:game");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &copy.policies.at("1001")[0]);
}

class TimeLimits : public testing::Test {
protected:
    static PolicyState state() {
        PolicyStateParts parts;
        parts.default_time_limit_policies = {limit("app", "app:game", "Default game"),
                                             limit("device", "screen:device", "Default screen"),
                                             limit("app", "app:default-only", "Default only")};
        parts.time_limit_policies["1001"] = {
            limit("app", "app:game", "Game"), limit("app", "App:Game", "Game in capitals"),
            limit("group", "group:kids", "Kids"), limit("global", "screen:global", "Screen Time (All Devices)"),
            limit("device", "app:chess", "Chess on this device"), limit("app", "k2", "b"), limit("app", "k1", "A"),
            limit("app", "k0", "a")};
        return finalize_policy_state(std::move(parts));
    }
};

TEST_F(TimeLimits, AreFoundByExactKeyOrTrimmedKeyInTheSubjectThenTheDefaults) {
    const PolicyState s = state();
    struct Case {
        const char* subject;
        const char* key;
        const char* found;
    };
    for (const Case& c : {
             Case{"1001", "app:game", "Game"},
             Case{"1001", " App:Game ", "Game in capitals"},
             Case{"1001", "APP:GAME", "<none>"},
             Case{"1001", "app:default-only", "Default only"},
             Case{"1002", "app:game", "Default game"},
             Case{"1002", "\tapp:game", "Default game"},
             Case{"1002", "group:kids", "<none>"},
         }) {
        const TimeLimitPolicy* l = get_time_limit_policy_by_tracking_key(s, c.subject, c.key);
        EXPECT_EQ(l == nullptr ? "<none>" : l->display_name, c.found) << c.subject << " " << c.key;
    }
}

std::vector<std::string> keys_of(const std::vector<const TimeLimitPolicy*>& limits) {
    std::vector<std::string> keys;
    for (const TimeLimitPolicy* l : limits) keys.push_back(l->tracking_key);
    return keys;
}

TEST_F(TimeLimits, InForceForAChildAreItsOwnOverTheDefaultsSortedByNameThenKey) {
    const PolicyState s = state();
    EXPECT_EQ(keys_of(get_effective_time_limit_policies_for_user(s, "1001")),
              (std::vector<std::string>{"k0", "k1", "k2", "app:chess", "app:default-only", "screen:device", "app:game",
                                        "App:Game", "group:kids", "screen:global"}));
    EXPECT_EQ(keys_of(get_effective_time_limit_policies_for_user(s, "1002")),
              (std::vector<std::string>{"app:game", "app:default-only", "screen:device"}));
    EXPECT_TRUE(get_effective_time_limit_policies_for_user(PolicyState{}, "1001").empty());
}

TEST_F(TimeLimits, InForceInACopyOfTheStateAreTheCopysOwnAfterTheOriginalIsGone) {
    std::optional<PolicyState> original = state();
    const PolicyState constructed = *original;
    PolicyState assigned;
    assigned = *original;
    original.reset();
    for (const PolicyState* copy : std::initializer_list<const PolicyState*>{&constructed, &assigned}) {
        for (const char* subject : {"1001", "1002"}) {
            const std::vector<const TimeLimitPolicy*>& limits =
                get_effective_time_limit_policies_for_user(*copy, subject);
            ASSERT_FALSE(limits.empty()) << subject;
            for (const TimeLimitPolicy* limit : limits) {
                // Each listed limit is the one the copy's own tables hold under its key.
                EXPECT_EQ(limit, get_time_limit_policy_by_tracking_key(*copy, subject, limit->tracking_key))
                    << subject << " " << limit->tracking_key;
            }
        }
        EXPECT_EQ(keys_of(get_applicable_time_limit_policies_for_rule(*copy, "1001", rule("chess.exe", "app:chess"))),
                  (std::vector<std::string>{"app:chess", "screen:device", "screen:global"}));
    }
    EXPECT_EQ(constructed, assigned);
    EXPECT_EQ(constructed, state());
}

TEST_F(TimeLimits, SortNamesWithTheFullUnicodeLowerCase) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "k1", "\xC3\x89t\xC3\xA9"),  // "Été"
                                         limit("app", "k2", "\xC3\xA9" "cole"),       // "école"
                                         limit("app", "k3", "Zoo")};
    const PolicyState s = finalize_policy_state(std::move(parts));
    EXPECT_EQ(keys_of(get_effective_time_limit_policies_for_user(s, "1001")),
              (std::vector<std::string>{"k3", "k2", "k1"}));
}

TEST_F(TimeLimits, ApplyToARuleAsItsOwnThenItsGroupsThenScreenTime) {
    const PolicyState s = state();
    PolicyRule grouped = device_rule(rule("game.exe", "app:game"), "dev-1");
    grouped.group_id = " kids ";
    EXPECT_EQ(keys_of(get_applicable_time_limit_policies_for_rule(s, "1001", grouped)),
              (std::vector<std::string>{"app:game", "group:kids", "app:chess", "screen:device", "screen:global"}));

    // A device limit under the rule's own key is listed once.
    EXPECT_EQ(keys_of(get_applicable_time_limit_policies_for_rule(s, "1001", rule("chess.exe", "app:chess"))),
              (std::vector<std::string>{"app:chess", "screen:device", "screen:global"}));

    EXPECT_EQ(keys_of(get_applicable_time_limit_policies_for_rule(s, "1002", rule("other.exe"))),
              (std::vector<std::string>{"screen:device"}));
}

TEST(TrackingKeyTemporarilyUnlocked, AsksTheKeysRuleAndTheExactKeysOverrides) {
    PolicyStateParts parts;
    PolicyRule unlocked = rule("game.exe", "app:game");
    unlocked.temporary_unlock_until = at("2024-03-09T12:00:00Z");
    parts.policies["1001"] = {unlocked, rule("chess.exe", "app:chess")};
    const PolicyState s = finalize_policy_state(std::move(parts));
    const Instant now = at("2024-03-09T11:00:00Z");
    const std::vector<DailyOverride> overrides = {
        override_of(" screen:device ", "temporary_unlock", "2024-03-09", 0, at("2024-03-09T11:30:00Z")),
        override_of("web:domain:example.com", "temporary_unlock", "2024-03-09", 0, now),
        override_of("Screen:Global", "temporary_unlock", "2024-03-09", 0, at("2024-03-09T11:30:00Z")),
    };
    struct Case {
        const char* key;
        bool unlocked;
    };
    for (const Case& c : {
             Case{"APP:GAME", true},                 // through the rule, whose key ignores case
             Case{"app:chess", false},
             Case{"screen:device ", true},           // through the override, trimmed
             Case{"web:domain:example.com", false},  // ends at this very instant
             Case{"screen:global", false},           // the override's key differs in case
         }) {
        EXPECT_EQ(is_tracking_key_temporarily_unlocked(s, "1001", c.key, now, overrides, "2024-03-09"), c.unlocked)
            << c.key;
    }
    EXPECT_FALSE(is_tracking_key_temporarily_unlocked(s, "1001", "screen:device", now, overrides, "2024-03-10"));
}

}  // namespace
}  // namespace norvale::policy
