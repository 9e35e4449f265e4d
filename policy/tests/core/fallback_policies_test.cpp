#include "core/policy/fallback_policies.hpp"

#include <gtest/gtest.h>

#include "core/policy/web_category.hpp"
#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;
using K = AppMatcherKind;

class FallbackPolicies : public testing::Test {
protected:
    PolicyState state() const {
        PolicyStateParts parts;
        parts.class_default_policies["1001"] = {
            ClassDefaultPolicy{"games", "track_only", {matcher(K::path_prefix, "/opt/games")}, false, false},
            ClassDefaultPolicy{"launchers", "block",
                               {matcher(K::path_class, "nothing"), matcher(K::path_prefix, "/opt")}, true, false},
            ClassDefaultPolicy{"steam", "allow", {matcher(K::bundle_id_equals, "com.valve.steam")}, false, true},
        };
        parts.path_class_policies["1001"] = {PathClassPolicy{"downloads", "block", true, false},
                                             PathClassPolicy{"downloads", "allow", false, false},
                                             PathClassPolicy{"system", "ignore", false, false}};
        parts.default_unknown_app_policy["1001"] = UnknownAppPolicy{"allow_notify", true, false};
        parts.default_unknown_web_policy["1001"] = UnknownAppPolicy{"block", false, true};
        parts.web_domain_categories["1001"] = {
            {"example.com", "general"}, {"games.example.com", "games"}, {"play.games.example.com", "play"}};
        return finalize_policy_state(std::move(parts));
    }
};

TEST_F(FallbackPolicies, ClassDefaultTakesTheBestMatcherScoreAndTheEarlierOnATie) {
    const PolicyState s = state();
    const ClassDefaultPolicy* tie = get_class_default_policy(s, "1001", process("x", "/opt/games/x"));
    ASSERT_NE(tie, nullptr);
    EXPECT_EQ(tie->app_class, "games");  // both score 850; listed first

    ProcessDescriptor steam = process("steam", "/opt/games/steam");
    steam.bundle_id = "com.valve.steam";
    const ClassDefaultPolicy* best = get_class_default_policy(s, "1001", steam);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->app_class, "steam");

    EXPECT_EQ(get_class_default_policy(s, "1001", process("x", "/usr/bin/x")), nullptr);
    EXPECT_EQ(get_class_default_policy(s, "1002", process("x", "/opt/games/x")), nullptr);
    steam.is_os_component = true;
    EXPECT_EQ(get_class_default_policy(s, "1001", steam), nullptr);
}

TEST_F(FallbackPolicies, UnknownPolicyFollowsWebThenOsComponentThenPathClassThenUnknownApp) {
    const PolicyState s = state();
    struct Case {
        const char* name;
        ProcessDescriptor d;
        std::optional<UnknownAppPolicy> expected;
    };
    ProcessDescriptor web_os = web("example.com");
    web_os.is_os_component = true;
    web_os.path_class = "downloads";
    ProcessDescriptor os = process("x");
    os.is_os_component = true;
    ProcessDescriptor downloads = process("x");
    downloads.path_class = " Downloads ";
    ProcessDescriptor origin = process("x");
    origin.origin_class = "SYSTEM";
    ProcessDescriptor other_class = process("x");
    other_class.path_class = "documents";
    for (const Case& c : std::initializer_list<Case>{
             {"web observation takes only the unknown-web policy", web_os, UnknownAppPolicy{"block", false, true}},
             {"OS component gets none", os, std::nullopt},
             {"first path-class policy of the class", downloads, UnknownAppPolicy{"block", true, false}},
             {"class through origin_class", origin, UnknownAppPolicy{"ignore", false, false}},
             {"unmatched class falls back to unknown-app", other_class, UnknownAppPolicy{"allow_notify", true, false}},
             {"no class: unknown-app", process("x"), UnknownAppPolicy{"allow_notify", true, false}},
         }) {
        EXPECT_EQ(get_unknown_app_policy(s, "1001", c.d), c.expected) << c.name;
    }
    EXPECT_EQ(get_unknown_app_policy(s, "1002", process("x")), std::nullopt);
    EXPECT_EQ(get_unknown_app_policy(s, "1002", web("example.com")), std::nullopt);
}

TEST(UnknownReasonCode, MapsEachActionExactly) {
    struct Case {
        const char* action;
        const char* app;
        const char* web;
    };
    for (const Case& c : {
             Case{"block", "blocked_unknown_app_policy", "blocked_unknown_web_policy"},
             Case{"warn", "warned_unknown_app_policy", "warned_unknown_web_policy"},
             Case{"inform", "warned_unknown_app_policy", "warned_unknown_web_policy"},
             Case{"allow", "allowed_unknown_app", "allowed_unknown_web"},
             Case{"track_only", "recorded_unknown_app_candidate", "recorded_unknown_web_candidate"},
             Case{"allow_notify", "recorded_unknown_app_candidate", "recorded_unknown_web_candidate"},
             Case{"ignore", "ignored_not_monitored", "ignored_not_monitored"},
             Case{"Block", "ignored_not_monitored", "ignored_not_monitored"},
             Case{" block", "ignored_not_monitored", "ignored_not_monitored"},
             Case{"", "ignored_not_monitored", "ignored_not_monitored"},
         }) {
        EXPECT_EQ(unknown_reason_code(c.action, false), c.app) << c.action;
        EXPECT_EQ(unknown_reason_code(c.action, true), c.web) << c.action;
    }
}

TEST_F(FallbackPolicies, WebCategoryTakesTheLongestListedDomainThatApplies) {
    const PolicyState s = state();
    struct Case {
        const char* domain;
        std::optional<std::string> category;
    };
    for (const Case& c : {
             Case{"example.com", "general"},
             Case{" www.example.com ", "general"},
             Case{"a.games.example.com", "games"},
             Case{"play.games.example.com", "play"},
             Case{"notexample.com", std::nullopt},
             Case{"Example.com", std::nullopt},  // the caller lowercases
             Case{"  ", std::nullopt},
         }) {
        EXPECT_EQ(resolve_web_category(s, "1001", c.domain), c.category) << c.domain;
    }
    EXPECT_EQ(resolve_web_category(s, "1002", "example.com"), std::nullopt);
}

}  // namespace
}  // namespace norvale::policy
