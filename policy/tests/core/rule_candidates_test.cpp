#include "core/policy/rule_candidates.hpp"

#include <gtest/gtest.h>

#include "core/policy/classification.hpp"
#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;
using K = AppMatcherKind;

// A descriptor that every form of which some matcher below can be compared against.
ProcessDescriptor full_descriptor() {
    ProcessDescriptor d = process("Game.EXE", "/opt/Games/game/bin/run");
    d.display_name = "Game Deluxe";
    d.path_class = "user_downloads";
    d.bundle_id = "org.games.deluxe";
    d.package_name = "games-deluxe";
    d.desktop_id = "org.games.deluxe.desktop";
    d.signer_id = "signer-1";
    d.team_id = "team-1";
    d.origin_class = "internet";
    d.web_domain = "www.play.example.com";
    d.web_url = "https://www.play.example.com/lobby";
    d.web_category = "games";
    return d;
}

// Each matcher filed by the index, once with a value the descriptor meets and once with a near miss.
// Among many rules that never match, the index must hand the matching rule to scoring (and
// classification must then pick it), and never the near miss.
TEST(RuleCandidates, FindTheRuleOfEveryMatcherKindAmongManyAndSkipNearMisses) {
    struct Case {
        AppMatcherKind kind;
        const char* hit;
        const char* miss;
    };
    for (const Case& c : std::initializer_list<Case>{
             {K::process_name_equals, "GAME.exe", "game2.exe"},
             {K::process_name_contains, "me.ex", "xx"},
             {K::display_name_equals, "game deluxe", "game"},
             {K::display_name_contains, "e delu", "zz"},
             {K::exact_path, "/opt/games/game/bin/run", "/opt/games/game/bin"},
             {K::path_prefix, "/opt/games/game", "/opt/games/ga"},
             {K::path_prefix, "/opt/games/", "/opt/gam"},
             {K::path_class, "user_downloads", "user"},
             {K::bundle_id_equals, "org.games.deluxe", "org.games"},
             {K::bundle_id_prefix, "org.gam", "org.gamez"},
             {K::package_name_equals, "games-deluxe", "games"},
             {K::package_name_prefix, "games-", "gamez"},
             {K::desktop_id_equals, "org.games.deluxe.desktop", "org.games.deluxe"},
             {K::signer_equals, "signer-1", "signer-2"},
             {K::team_id_equals, "team-1", "team-2"},
             {K::origin_class, "internet", "intranet"},
             {K::domain_equals, "www.play.example.com", "play.example.com"},
             {K::domain_suffix, "example.com", "ample.com"},
             {K::domain_suffix, "www.play.example.com", "ww.play.example.com"},
             {K::url_prefix, "https://www.play.", "https://www.pla.x"},
             {K::url_contains, "/lobby", "/lobbyx"},
             {K::category_equals, "games", "game"},
         }) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.hit);
        std::vector<PolicyRule> rules;
        for (int i = 0; i < 50; ++i) {
            const std::string n = std::to_string(i);
            rules.push_back(rule("other" + n + ".exe", "app:other" + n,
                                 {matcher(K::process_name_equals, "other" + n + ".exe"),
                                  matcher(K::bundle_id_prefix, "com.other" + n)}));
        }
        rules.push_back(rule("miss.exe", "app:miss", {matcher(c.kind, c.miss)}));
        rules.push_back(rule("hit.exe", "app:hit", {matcher(c.kind, c.hit)}));

        PolicyStateParts parts;
        parts.policies["1001"] = rules;
        const PolicyState state = finalize_policy_state(std::move(parts));
        const ProcessDescriptor d = full_descriptor();

        const RulePositions found = candidate_rules(state.match_index.at("1001"), descriptor_forms(d));
        EXPECT_NE(std::find(found.begin(), found.end(), 51u), found.end());
        const std::vector<const PolicyRule*> classified = classify_process(state, "1001", d);
        ASSERT_EQ(classified.size(), 1u);
        EXPECT_EQ(classified[0]->tracking_key, "app:hit");
        EXPECT_EQ(std::count_if(found.begin(), found.end(), [](std::uint32_t p) { return p < 50; }), 0);
    }
}

TEST(RuleCandidates, FindARuleWithoutMatchersByItsAppKeyInAnyLetterCase) {
    PolicyStateParts parts;
    parts.policies["1001"] = {rule("steam.exe", "app:steam"), rule("game.exe", "app:game")};
    const PolicyState state = finalize_policy_state(std::move(parts));
    EXPECT_EQ(candidate_rules(state.match_index.at("1001"), descriptor_forms(process("GAME.exe"))),
              (RulePositions{1}));
    EXPECT_TRUE(candidate_rules(state.match_index.at("1001"), descriptor_forms(process("games.exe"))).empty());
}

// The subject's rule hides the default rule of its base key even when the index does not offer the
// subject's rule for this process.
TEST(RuleCandidates, DefaultRulesStayHiddenBehindTheSubjectsRuleOfTheirKey) {
    PolicyStateParts parts;
    parts.default_policies = {rule("game.exe", "app:game", {matcher(K::process_name_equals, "game.exe")}),
                              rule("chess.exe", "app:chess", {matcher(K::process_name_equals, "game.exe")})};
    parts.policies["1001"] = {rule("game.exe", "app:game", {matcher(K::bundle_id_equals, "org.none")})};
    const PolicyState state = finalize_policy_state(std::move(parts));
    const std::vector<const PolicyRule*> found = classify_process(state, "1001", process("game.exe"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->tracking_key, "app:chess");
    EXPECT_EQ(classify_process(state, "1002", process("game.exe")).size(), 1u);
}

}  // namespace
}  // namespace norvale::policy
