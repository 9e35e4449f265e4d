#include "core/policy/classification.hpp"

#include <gtest/gtest.h>

#include "core/policy/app_matching.hpp"
#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;
using K = AppMatcherKind;

PolicyRule named(PolicyRule r, std::string display_name) {
    r.display_name = std::move(display_name);
    return r;
}

std::vector<std::string> names(const std::vector<const PolicyRule*>& rules) {
    std::vector<std::string> out;
    for (const PolicyRule* r : rules) out.push_back(r->display_name);
    return out;
}

PolicyState state_with(std::vector<PolicyRule> own, std::vector<PolicyRule> defaults = {}) {
    PolicyStateParts parts;
    parts.policies["1001"] = std::move(own);
    parts.default_policies = std::move(defaults);
    return finalize_policy_state(std::move(parts));
}

TEST(ClassifyProcess, PicksTheGroupWithTheBestScoreThenMoreRulesThenTheGreaterKey) {
    ProcessDescriptor d = process("game", "/opt/games/game");
    d.bundle_id = "org.games.game";
    struct Case {
        const char* name;
        std::vector<PolicyRule> rules;
        std::vector<std::string> winners;
    };
    const PolicyRule by_bundle =
        named(rule("game.exe", "app:a", {matcher(K::bundle_id_equals, "org.games.game")}), "a1000");
    for (const Case& c : std::initializer_list<Case>{
             {"best single score wins over a larger group",
              {named(rule("x.exe", "app:b", {matcher(K::path_prefix, "/opt")}), "b850"),
               named(rule("y.exe", "app:b", {matcher(K::path_prefix, "/opt/games")}), "b850'"),
               named(rule("z.exe", "app:a", {matcher(K::bundle_id_equals, "org.games.game"),
                                              matcher(K::path_prefix, "/opt")}),
                     "a1850")},
              {"a1850"}},
             {"equal best scores: the group holding more rules wins",
              {named(rule("x.exe", "app:z", {matcher(K::process_name_equals, "game.exe")}), "z1000"),
               by_bundle, named(rule("q.exe", "app:a", {matcher(K::path_class, "nothing")}), "a-unmatched"),
               named(rule("w.exe", "app:a", {matcher(K::path_prefix, "/opt")}), "a850")},
              {"a1000", "a850"}},
             {"equal scores and counts: the greater key in byte order wins",
              {named(rule("x.exe", "app:B", {matcher(K::process_name_equals, "game.exe")}), "B1000"), by_bundle},
              {"a1000"}},
             {"provisional rules score 100 less",
              {provisional(named(rule("x.exe", "app:z", {matcher(K::process_name_equals, "game.exe")}), "z900")),
               named(rule("y.exe", "app:a", {matcher(K::exact_path, "/opt/games/game")}), "a1000")},
              {"a1000"}},
             {"rules group under the app key when they have no tracking key",
              {named(rule("game.exe"), "bare"), named(rule("game.exe", "", {matcher(K::path_prefix, "/opt")}), "p"),
               named(rule("other.exe", "game.exe", {matcher(K::path_class, "nope")}), "no-match")},
              {"bare", "p"}},
         }) {
        const PolicyState state = state_with(c.rules);
        EXPECT_EQ(names(classify_process(state, "1001", d)), c.winners) << c.name;
    }
}

TEST(ClassifyProcess, OrdersTheWinnersDeviceScopedFirstThenStrongBeforeProvisional) {
    const auto m = [] { return std::vector<AppMatcher>{matcher(K::process_name_equals, "game.exe")}; };
    const PolicyState state = state_with({
        named(provisional(rule("game.exe", "app:game", m())), "global provisional"),
        named(rule("game.exe", "app:game", m()), "global strong"),
        named(provisional(device_rule(rule("game.exe", "app:game", m()), "dev-1")), "device provisional"),
        named(device_rule(rule("game.exe", "app:game", m()), "dev-2"), "device strong"),
        named(rule("game.exe", "app:game", m()), "global strong 2"),
    });
    EXPECT_EQ(names(classify_process(state, "1001", process("game"))),
              (std::vector<std::string>{"device strong", "device provisional", "global strong", "global strong 2",
                                        "global provisional"}));
}

TEST(ClassifyProcess, LetASubjectRuleHideDefaultRulesOfItsBaseKeyEvenWhenItDoesNotMatch) {
    const PolicyRule default_game = named(rule("game.exe", "app:game", {matcher(K::process_name_equals, "game.exe")}),
                                          "default game");
    const PolicyRule default_other = named(rule("other.exe", "app:other", {matcher(K::path_prefix, "/opt")}),
                                           "default other");
    const PolicyRule own_game = named(rule("game.exe", "app:game", {matcher(K::team_id_equals, "nope")}), "own game");

    const PolicyState hidden = state_with({own_game}, {default_game, default_other});
    EXPECT_EQ(names(classify_process(hidden, "1001", process("game", "/opt/game"))),
              (std::vector<std::string>{"default other"}));
    // A subject without rules of its own sees every default rule.
    EXPECT_EQ(names(classify_process(hidden, "1002", process("game", "/opt/game"))),
              (std::vector<std::string>{"default game"}));
}

TEST(ClassifyProcess, FindsNothingWithoutAMatchingRule) {
    const PolicyState state = state_with({rule("game.exe", "app:game", {matcher(K::process_name_equals, "game.exe")})});
    EXPECT_TRUE(classify_process(state, "1001", process("editor")).empty());
    EXPECT_TRUE(classify_process(state, "unknown subject", process("game")).empty());
    EXPECT_TRUE(classify_process(PolicyState{}, "1001", process("game")).empty());
}

TEST(ClassifyProcessOrHost, RetriesWithTheHostAndReturnsTheDescriptorItClassified) {
    const PolicyState state =
        state_with({named(rule("host.exe", "app:host", {matcher(K::process_name_equals, "host.exe")}), "host")});

    ProcessDescriptor hosted = process("renderer", "/opt/host/renderer");
    hosted.host_executable_path = "/opt/host/host";
    Classification through_host = classify_process_or_host(state, "1001", hosted);
    EXPECT_EQ(names(through_host.rules), std::vector<std::string>{"host"});
    EXPECT_EQ(through_host.descriptor, *host_app_descriptor(hosted));

    hosted.host_executable_path = "/opt/elsewhere/unknown";
    Classification unmatched = classify_process_or_host(state, "1001", hosted);
    EXPECT_TRUE(unmatched.rules.empty());
    EXPECT_EQ(unmatched.descriptor.raw_process_name, "unknown");

    ProcessDescriptor own = process("host");
    own.host_executable_path = "/opt/other/other";
    Classification direct = classify_process_or_host(state, "1001", own);
    EXPECT_EQ(names(direct.rules), std::vector<std::string>{"host"});
    EXPECT_EQ(direct.descriptor, own);

    Classification no_host = classify_process_or_host(state, "1001", process("renderer"));
    EXPECT_TRUE(no_host.rules.empty());
    EXPECT_EQ(no_host.descriptor, process("renderer"));
}

}  // namespace
}  // namespace norvale::policy
