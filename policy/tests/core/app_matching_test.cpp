#include "core/policy/app_matching.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;
using K = AppMatcherKind;

// A process with every attribute set, in mixed case and with blanks, as reporters send them.
ProcessDescriptor full_process() {
    ProcessDescriptor d = process(" Minecraft ", " /Opt/Games/Minecraft/launcher/ ");
    d.display_name = " Minecraft Launcher ";
    d.path_class = " User_Writable ";
    d.bundle_id = " Com.Mojang.Launcher ";
    d.package_name = " Org.Mojang.Mc ";
    d.desktop_id = " Minecraft.Desktop ";
    d.signer_id = " Mojang AB ";
    d.team_id = " TEAM42 ";
    d.origin_class = " Downloaded ";
    d.web_domain = " WWW.Example.COM ";
    d.web_url = " HTTPS://www.example.com/Games/Play ";
    d.web_category = " Games ";
    return d;
}

TEST(MatcherScore, ComparesEachKindWithItsFormAndScore) {
    struct Case {
        K kind;
        const char* value;
        bool matched;
        std::int32_t score;
    };
    const ProcessDescriptor d = full_process();
    for (const Case& c : {
             Case{K::process_name_equals, "MINECRAFT.exe", true, 1000},
             Case{K::process_name_equals, "minecraft", false, 0},
             Case{K::process_name_contains, "craft.ex", true, 400},
             Case{K::process_name_contains, "Craft", false, 0},
             Case{K::display_name_equals, "minecraft launcher", true, 950},
             Case{K::display_name_equals, "minecraft", false, 0},
             Case{K::display_name_contains, "launch", true, 350},
             Case{K::exact_path, "/opt/games/minecraft/launcher", true, 1000},
             Case{K::exact_path, "/opt/games/minecraft", false, 0},
             Case{K::path_prefix, "/opt/games", true, 850},
             Case{K::path_prefix, "/opt/gam", false, 0},
             Case{K::path_class, "user_writable", true, 300},
             Case{K::path_class, "downloaded", false, 0},
             Case{K::bundle_id_equals, "com.mojang.launcher", true, 1000},
             Case{K::bundle_id_prefix, "com.mojang.", true, 850},
             Case{K::bundle_id_prefix, "mojang", false, 0},
             Case{K::package_name_equals, "org.mojang.mc", true, 1000},
             Case{K::package_name_prefix, "org.moj", true, 850},
             Case{K::desktop_id_equals, "minecraft.desktop", true, 1000},
             Case{K::signer_equals, "mojang ab", true, 975},
             Case{K::team_id_equals, "team42", true, 975},
             Case{K::origin_class, "downloaded", true, 300},
             Case{K::domain_equals, "www.example.com", true, 1000},
             Case{K::domain_equals, "example.com", false, 0},
             Case{K::domain_suffix, "example.com", true, 850},
             Case{K::domain_suffix, "www.example.com", true, 850},
             Case{K::domain_suffix, "ample.com", false, 0},
             Case{K::url_prefix, "https://www.example.com/games", true, 850},
             Case{K::url_prefix, "www.example.com", false, 0},
             Case{K::url_contains, "/games/", true, 400},
             Case{K::category_equals, "games", true, 300},
             Case{K::category_equals, "game", false, 0},
         }) {
        const AppMatcher m = matcher(c.kind, c.value);
        EXPECT_EQ(match_score(m, d), (MatchResult{c.matched, c.score}))
            << describe_enum(K{}).values[static_cast<int>(c.kind)].text << " " << c.value;
    }
}

TEST(MatcherScore, NeverMatchesAnAbsentForm) {
    const ProcessDescriptor d = process("tool");  // no path, ids, classes or web target
    for (const K kind : {K::exact_path, K::path_prefix, K::path_class, K::bundle_id_equals, K::bundle_id_prefix,
                         K::package_name_equals, K::package_name_prefix, K::desktop_id_equals, K::signer_equals,
                         K::team_id_equals, K::origin_class, K::domain_equals, K::domain_suffix, K::url_prefix,
                         K::url_contains, K::category_equals}) {
        EXPECT_FALSE(match_score(matcher(kind, "x"), d).matched) << static_cast<int>(kind);
    }
}

TEST(MatcherScore, DerivesFormsAsTheRulesSay) {
    struct Case {
        const char* name;
        std::function<void(ProcessDescriptor&)> change;
        AppMatcher m;
        bool matched;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"display name falls back to the raw name, not the app name",
              [](ProcessDescriptor& d) { d.raw_process_name = " Tool "; },
              matcher(K::display_name_equals, "tool"), true},
             {"display name fallback is not app-name normalized",
              [](ProcessDescriptor& d) { d.raw_process_name = "Tool"; }, matcher(K::display_name_equals, "tool.exe"),
              false},
             {"path class comes from origin_class when path_class is absent",
              [](ProcessDescriptor& d) { d.origin_class = " Downloaded "; }, matcher(K::path_class, "downloaded"),
              true},
             {"a present but blank path_class hides origin_class",
              [](ProcessDescriptor& d) {
                  d.path_class = " ";
                  d.origin_class = "downloaded";
              },
              matcher(K::path_class, "downloaded"), false},
             {"path made only of separators is absent",
              [](ProcessDescriptor& d) { d.normalized_path = "//"; }, matcher(K::path_prefix, "/"), false},
             {"path is lowercased for A to Z only",
              [](ProcessDescriptor& d) { d.normalized_path = "/opt/\xC3\x84pp"; },  // "Ä"
              matcher(K::exact_path, "/opt/\xC3\xA4pp"), false},                   // "ä"
             {"path keeps a backslash separator in prefixes",
              [](ProcessDescriptor& d) { d.normalized_path = "C:\\Games\\x.exe"; },
              matcher(K::path_prefix, "c:\\games"), true},
             {"a blank raw name gives an empty process name, not \".exe\"",
              [](ProcessDescriptor& d) { d.raw_process_name = "  "; }, matcher(K::process_name_equals, ".exe"),
              false},
             {"domain suffix does not match a domain merely ending in its letters",
              [](ProcessDescriptor& d) { d.web_domain = "notexample.com"; },
              matcher(K::domain_suffix, "example.com"), false},
         }) {
        ProcessDescriptor d = process("tool");
        c.change(d);
        EXPECT_EQ(match_score(c.m, d).matched, c.matched) << c.name;
    }
}

TEST(RuleScore, SumsMatchingMatchersAndCostsProvisionalRules100) {
    ProcessDescriptor d = process("steam", "/opt/steam/steam");
    d.bundle_id = "com.valve.steam";
    const PolicyRule both = rule("steam.exe", "", {matcher(K::bundle_id_equals, "com.valve.steam"),
                                                   matcher(K::path_prefix, "/opt/steam"),
                                                   matcher(K::team_id_equals, "nope")});
    EXPECT_EQ(match_score(both, d), (MatchResult{true, 1850}));
    EXPECT_EQ(match_score(provisional(both), d), (MatchResult{true, 1750}));

    const PolicyRule none = rule("steam.exe", "", {matcher(K::team_id_equals, "nope")});
    EXPECT_FALSE(match_score(none, d).matched);
    EXPECT_FALSE(match_score(provisional(none), d).matched);
}

TEST(RuleScore, MatchesARuleWithoutMatchersByItsAppKeyAt1000) {
    const PolicyRule bare = rule("Steam.exe");
    EXPECT_EQ(match_score(bare, process(" sTEAM ")), (MatchResult{true, 1000}));
    EXPECT_EQ(match_score(provisional(bare), process("steam.EXE")), (MatchResult{true, 1000}));
    EXPECT_FALSE(match_score(bare, process("steamwebhelper")).matched);
}

TEST(WebObservation, NeedsANonBlankDomainUrlOrCategory) {
    EXPECT_FALSE(is_web_observation(process("firefox")));
    ProcessDescriptor blank = process("firefox");
    blank.web_domain = " ";
    blank.web_url = "";
    blank.web_category = "\t";
    EXPECT_FALSE(is_web_observation(blank));
    for (auto set : {&ProcessDescriptor::web_domain, &ProcessDescriptor::web_url, &ProcessDescriptor::web_category}) {
        ProcessDescriptor d = process("firefox");
        d.*set = "x";
        EXPECT_TRUE(is_web_observation(d));
    }
}

TEST(HostAppDescriptor, TakesTheHostsNameAndPathAndDropsDisplayName) {
    EXPECT_EQ(host_app_descriptor(process("helper")), std::nullopt);

    ProcessDescriptor d = full_process();
    d.host_executable_path = " /opt/Host App/bin/Host ";
    const std::optional<ProcessDescriptor> host = host_app_descriptor(d);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->raw_process_name, "Host ");
    EXPECT_EQ(host->normalized_path, " /opt/Host App/bin/Host ");
    EXPECT_EQ(host->display_name, std::nullopt);
    EXPECT_EQ(host->host_executable_path, std::nullopt);
    ProcessDescriptor rest = *host;
    rest.raw_process_name = d.raw_process_name;
    rest.normalized_path = d.normalized_path;
    rest.display_name = d.display_name;
    rest.host_executable_path = d.host_executable_path;
    EXPECT_EQ(rest, d);

    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case& c : {Case{"/opt/host/", ""}, Case{"C:\\Apps\\Host.exe", "Host.exe"}, Case{"Host", "Host"},
                          Case{"/a\\b/c", "c"}, Case{"dir\\", ""}}) {
        d.host_executable_path = c.path;
        EXPECT_EQ(host_app_descriptor(d)->raw_process_name, c.name) << c.path;
    }
}

}  // namespace
}  // namespace norvale::policy
