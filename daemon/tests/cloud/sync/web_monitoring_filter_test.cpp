// Holding back the web hosts of a child whose web monitoring is off: when a filter exists, which
// hosts it lets through, and what it removes from a usage report.

#include "cloud/sync/web_monitoring_filter.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

using Json = contracts::coding::Json;
using Rules = std::vector<std::pair<std::string, bool>>;

// A bundle whose "child_policies" are the given entries.
std::string bundleWith(const std::string& entries) { return R"({"child_policies": [)" + entries + "]}"; }

const std::string offWithRules = R"({"user_sid": "501", "web_monitoring": "off", "policies": [
    {"matchers": [{"type": "domain_suffix", "value": " Example.COM "}, {"type": "process_name_equals", "value": "x"}]},
    {"matchers": [{"type": "domain_equals", "value": "exact.org"}]}]})";

TEST(WebMonitoringFilter, ExistsOnlyWhenTheChildsFirstEntrySaysOff) {
    const struct {
        const char* what;
        std::optional<std::string> bundle;
        std::optional<Rules> rules;  // none: no filter
    } cases[] = {
        {"no bundle", std::nullopt, std::nullopt},
        {"not JSON", "{\"child_policies\": [", std::nullopt},
        {"not an object", "[" + offWithRules + "]", std::nullopt},
        {"policies of another type", R"({"child_policies": {"user_sid": "501", "web_monitoring": "off"}})", std::nullopt},
        {"off with rules", bundleWith(offWithRules), Rules{{"example.com", true}, {"exact.org", false}}},
        {"OFF with blanks", bundleWith(R"({"user_sid": "501", "web_monitoring": " OFF\n"})"), Rules{}},
        {"Off", bundleWith(R"({"user_sid": "501", "web_monitoring": "Off"})"), Rules{}},
        {"sites", bundleWith(R"({"user_sid": "501", "web_monitoring": "sites"})"), std::nullopt},
        {"empty", bundleWith(R"({"user_sid": "501", "web_monitoring": ""})"), std::nullopt},
        {"a number", bundleWith(R"({"user_sid": "501", "web_monitoring": 0})"), std::nullopt},
        {"a list", bundleWith(R"({"user_sid": "501", "web_monitoring": ["off"]})"), std::nullopt},
        {"no level", bundleWith(R"({"user_sid": "501"})"), std::nullopt},
        {"off for another child", bundleWith(R"({"user_sid": "502", "web_monitoring": "off"})"), std::nullopt},
        {"the first entry decides",
         bundleWith(R"({"user_sid": "501", "web_monitoring": "sites"}, {"user_sid": "501", "web_monitoring": "off"})"),
         std::nullopt},
        {"the first entry decides, off first",
         bundleWith(R"({"user_sid": " 501 ", "web_monitoring": "off"}, {"user_sid": "501", "web_monitoring": "sites"})"),
         Rules{}},
        {"entries of other shapes are passed over",
         bundleWith(R"(5, {"user_sid": 501, "web_monitoring": "sites"}, {"web_monitoring": "sites"},
                       {"user_sid": "501", "web_monitoring": "off"})"),
         Rules{}},
        {"matchers of other shapes give no rule", bundleWith(R"({"user_sid": "501", "web_monitoring": "off", "policies": [
             5, {"matchers": {"type": "domain_equals", "value": "a.com"}},
             {"matchers": [7, {"type": "Domain_Suffix", "value": "b.com"}, {"type": "domain_equals", "value": 5},
                           {"type": "domain_equals"}, {"value": "c.com"}, {"type": "domain_equals", "value": "d.com"}]}]})"),
         Rules{{"d.com", false}}},
    };
    for (const auto& c : cases) {
        const auto filter = WebMonitoringFilter::forSubject("501", c.bundle);
        ASSERT_EQ(filter.has_value(), c.rules.has_value()) << c.what;
        if (c.rules) {
            EXPECT_EQ(*filter, WebMonitoringFilter(*c.rules)) << c.what;
        }
    }
}

TEST(WebMonitoringFilter, TheChildIsFoundIgnoringCaseAndBlanks) {
    const auto bundle = bundleWith(R"({"user_sid": " Kid\t", "web_monitoring": "off"})");
    for (const char* subject : {"kid", " KID ", "Kid"}) {
        EXPECT_TRUE(WebMonitoringFilter::forSubject(subject, bundle).has_value()) << subject;
    }
    EXPECT_FALSE(WebMonitoringFilter::forSubject("kid2", bundle).has_value());
}

TEST(WebMonitoringFilter, AllowsTheRulesDomainsAndTheSuffixRulesSubdomains) {
    const WebMonitoringFilter filter({{" Example.com ", true}, {"exact.org", false}, {".dot.net", true}});
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"example.com", true},       {"WWW.Example.com", true},   {" a.b.example.com ", true},
        {"badexample.com", false},   {"example.com.evil", false}, {"xample.com", false},
        {".example.com", true},      {"exact.org", true},         {"EXACT.ORG", true},
        {"www.exact.org", false},    {"exact.org.", false},       {"dot.net", false},
        {".dot.net", true},          {"a.dot.net", false},        {"a..dot.net", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(filter.allowsHost(c.host), c.allowed) << '"' << c.host << '"';

    EXPECT_FALSE(WebMonitoringFilter(Rules{}).allowsHost("example.com"));
}

TEST(WebMonitoringFilter, OnlyWebDomainKeysNameAHost) {
    const struct {
        const char* key;
        std::optional<std::string_view> host;
    } cases[] = {
        {"web:domain:example.com", "example.com"},
        {" web:domain:Example.com\n", "Example.com"},
        {"web:domain: spaced.com", " spaced.com"},
        {"web:domain:", ""},
        {"WEB:DOMAIN:example.com", std::nullopt},
        {"web:category:games", std::nullopt},
        {"app:web:domain:example.com", std::nullopt},
        {"screen:device", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WebMonitoringFilter::host(c.key), c.host) << c.key;
}

// ---------------------------------------------------------------------------------------------
// A usage report

RemoteUsageStatusTarget statusTarget(std::string key) { return {.targetKind = "web", .trackingKey = std::move(key)}; }

RemoteUsageWarningSnapshot warning(std::string key) { return {.trackingKey = std::move(key), .thresholdSeconds = 300}; }

std::vector<std::string> keysOf(const auto& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.trackingKey);
    return out;
}

// A report naming hosts in each of its lists: allowed ones, held-back ones and keys that are no
// web domains.
RemoteUsageSnapshotRequest reportNamingHosts() {
    RemoteUsageSnapshotRequest report{.reportId = "monitor-501-20260304T101530Z",
                                      .reportSequence = 1772619330,
                                      .childPlatformId = "501",
                                      .usageDate = "2026-03-04",
                                      .policyRevision = 7,
                                      .generatedAt = "2026-03-04T10:15:30Z"};
    for (const char* key : {"app:game", "web:domain:news.example.com", "web:domain:Ads.Tracker.net", "screen:device",
                            "web:category:games", "WEB:DOMAIN:ads.tracker.net"}) {
        report.targets.push_back({.targetKind = "web", .trackingKey = key, .foregroundSeconds = 60});
    }
    auto& status = report.status;
    status.activeForegroundProcess = RemoteUsageActiveForegroundProcess{.processId = 42, .trackingKey = "web:domain:badexample.com"};
    status.activeTargets = {statusTarget("web:domain:ads.tracker.net"), statusTarget("app:game")};
    status.warnings = {warning("web:domain:example.com"), warning("web:domain:ADS.tracker.net"), warning("app:game")};
    status.blockedTargets = {statusTarget("web:domain:badexample.com"), statusTarget("web:domain:exact.org")};
    status.remainingTimeSnapshot = {.generatedAtUtc = "2026-03-04T10:15:30Z",
                                    .subjectPlatformId = "501",
                                    .policyRevision = 7,
                                    .targets = {statusTarget("web:domain:www.exact.org"), statusTarget("screen:device"),
                                                statusTarget("web:domain:example.com")}};
    return report;
}

TEST(WebMonitoringFilter, RemovesHeldBackHostsFromEveryListOfTheReport) {
    const WebMonitoringFilter filter({{"example.com", true}, {"exact.org", false}});
    auto report = reportNamingHosts();
    const auto withheld = filter.filter(report);

    EXPECT_EQ(withheld, (std::vector<std::string>{"ads.tracker.net", "badexample.com", "www.exact.org"}));
    EXPECT_EQ(keysOf(report.targets),
              (std::vector<std::string>{"app:game", "web:domain:news.example.com", "screen:device", "web:category:games",
                                        "WEB:DOMAIN:ads.tracker.net"}));
    EXPECT_FALSE(report.status.activeForegroundProcess.has_value());
    EXPECT_EQ(keysOf(report.status.activeTargets), (std::vector<std::string>{"app:game"}));
    EXPECT_EQ(keysOf(report.status.warnings), (std::vector<std::string>{"web:domain:example.com", "app:game"}));
    EXPECT_EQ(keysOf(report.status.blockedTargets), (std::vector<std::string>{"web:domain:exact.org"}));
    EXPECT_EQ(keysOf(report.status.remainingTimeSnapshot.targets),
              (std::vector<std::string>{"screen:device", "web:domain:example.com"}));

    // Nothing else of the report changes, its own counts and times included.
    auto untouched = reportNamingHosts();
    untouched.targets = report.targets;
    untouched.status.activeForegroundProcess.reset();
    untouched.status.activeTargets = report.status.activeTargets;
    untouched.status.warnings = report.status.warnings;
    untouched.status.blockedTargets = report.status.blockedTargets;
    untouched.status.remainingTimeSnapshot.targets = report.status.remainingTimeSnapshot.targets;
    EXPECT_EQ(report, untouched);
}

TEST(WebMonitoringFilter, WithoutRulesEveryWebHostIsHeldBackAndTheRestStays) {
    const auto filter = WebMonitoringFilter::forSubject("501", bundleWith(R"({"user_sid": "501", "web_monitoring": "off"})"));
    ASSERT_TRUE(filter.has_value());
    auto report = reportNamingHosts();
    EXPECT_EQ(filter->filter(report),
              (std::vector<std::string>{"ads.tracker.net", "badexample.com", "exact.org", "example.com", "news.example.com",
                                        "www.exact.org"}));
    EXPECT_EQ(keysOf(report.targets),
              (std::vector<std::string>{"app:game", "screen:device", "web:category:games", "WEB:DOMAIN:ads.tracker.net"}));
    EXPECT_EQ(keysOf(report.status.warnings), (std::vector<std::string>{"app:game"}));
    EXPECT_TRUE(report.status.blockedTargets.empty());
    EXPECT_EQ(keysOf(report.status.remainingTimeSnapshot.targets), (std::vector<std::string>{"screen:device"}));
}

TEST(WebMonitoringFilter, AForegroundProcessStaysUnlessItShowsAHeldBackHost) {
    const WebMonitoringFilter filter({{"example.com", true}});
    const struct {
        std::optional<std::string> trackingKey;
        bool kept;
    } cases[] = {
        {std::nullopt, true},
        {"app:game", true},
        {"web:domain:www.example.com", true},
        {"web:domain:other.com", false},
        {" web:domain:Other.com ", false},
    };
    for (const auto& c : cases) {
        RemoteUsageSnapshotRequest report;
        report.status.activeForegroundProcess = RemoteUsageActiveForegroundProcess{.processId = 1, .trackingKey = c.trackingKey};
        const auto withheld = filter.filter(report);
        EXPECT_EQ(report.status.activeForegroundProcess.has_value(), c.kept) << c.trackingKey.value_or("(none)");
        EXPECT_EQ(withheld, c.kept ? std::vector<std::string>{} : std::vector<std::string>{"other.com"});
    }
}

// ---------------------------------------------------------------------------------------------
// A child's web visits

PendingWebVisitObservation visitOf(std::string host) {
    return {.userSid = "501", .host = host, .registrableDomain = host, .visitCount = 1};
}

TEST(WebMonitoringFilter, SplitsVisitsIntoTheAllowedInOrderAndTheHeldBackHosts) {
    const WebMonitoringFilter filter({{"example.com", true}, {"exact.org", false}});
    const struct {
        const char* what;
        std::vector<std::string> hosts;
        std::vector<std::string> kept;
        std::vector<std::string> withheld;
    } cases[] = {
        {"nothing to split", {}, {}, {}},
        {"allowed hosts keep their order",
         {"www.example.com", "exact.org", "example.com"},
         {"www.example.com", "exact.org", "example.com"},
         {}},
        {"held-back hosts once each, ascending",
         {"zed.net", "news.example.com", "badexample.com", "www.exact.org", "zed.net", "Ads.net"},
         {"news.example.com"},
         {"ads.net", "badexample.com", "www.exact.org", "zed.net"}},
    };
    for (const auto& c : cases) {
        std::vector<PendingWebVisitObservation> visits;
        for (const auto& host : c.hosts) visits.push_back(visitOf(host));
        std::vector<PendingWebVisitObservation> kept;
        for (const auto& host : c.kept) kept.push_back(visitOf(host));
        EXPECT_EQ(filter.filter(visits), (WebMonitoringFilter::FilteredObservations{kept, c.withheld})) << c.what;
    }

    const auto none = WebMonitoringFilter(Rules{}).filter({visitOf("example.com"), visitOf("a.org")});
    EXPECT_TRUE(none.kept.empty());
    EXPECT_EQ(none.withheld, (std::vector<std::string>{"a.org", "example.com"}));
}

}  // namespace
}  // namespace norvale::daemon
