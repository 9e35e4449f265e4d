#include "settings/monitoring_options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "settings/monitoring_bounds.hpp"
#include "settings/partial_json_configuration.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;

TEST(MonitoringOptions, WritesEveryKeyUnderItsOwnNameAndReadsItBack) {
    const auto json = encodeSettings(MonitoringOptions{});
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->size(), 68u);
    EXPECT_EQ((*json)["enableCompanionDebugCommands"], false);
    EXPECT_EQ((*json)["dataRootPath"], "/Library/Application Support/Norvale");
    EXPECT_EQ((*json)["sweepIntervalSeconds"], 300);
    EXPECT_EQ((*json)["diagnosticsMaxFileBytes"], 10485760);
    EXPECT_EQ((*json)["enableChildExecutionGuard"], true);
    EXPECT_EQ((*json)["childExecutionGuardUserSids"], Json::array());
    EXPECT_EQ((*json)["warningThresholdSeconds"], Json::parse("[900,600,300,60]"));
    EXPECT_EQ((*json)["softPostQuotaTerminationReasonCodes"],
              Json::parse(R"(["blocked_quota_exhausted","blocked_screen_time_exhausted"])"));
    EXPECT_EQ((*json)["lumiskChromeNativeHostManifestPath"],
              "/etc/opt/chrome/native-messaging-hosts/com.norvale.lumisk.json");
    EXPECT_EQ((*json)["lumiskClientCodeSigningRequirement"], "");

    const auto back = decodeSettings<MonitoringOptions>(*json);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, MonitoringOptions{});
}

TEST(MonitoringOptions, ReadingFailsOnTheFirstMissingKeyInDeclaredOrder) {
    auto json = *encodeSettings(MonitoringOptions{});
    json.erase("idleThresholdSeconds");
    json.erase("lumiskXpcReplyTimeoutSeconds");
    const auto read = decodeSettings<MonitoringOptions>(json);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code(), "missing_key");
    EXPECT_EQ(read.error().path, "idleThresholdSeconds");
}

struct SectionCase {
    const char* name;
    const char* section;                               // the "Monitoring" object of the settings
    std::function<void(MonitoringOptions&)> expected;  // applied to the defaults; unused on failure
    const char* error = nullptr;                       // the failure's message, when the section fails
};

void PrintTo(const SectionCase& c, std::ostream* out) { *out << c.name; }

class MonitoringSection : public ::testing::TestWithParam<SectionCase> {};

TEST_P(MonitoringSection, AppliesOverTheCodeDefaults) {
    const SectionCase& c = GetParam();
    const auto merged =
        PartialJSONConfiguration::merge(MonitoringOptions{}, Json::parse(c.section).get<Json::object_t>());
    if (c.error != nullptr) {
        ASSERT_FALSE(merged.has_value());
        EXPECT_EQ(merged.error().message, c.error);
        return;
    }
    ASSERT_TRUE(merged.has_value()) << merged.error().message;
    MonitoringOptions expected;
    c.expected(expected);
    EXPECT_EQ(*merged, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitoringSection,
    ::testing::Values(
        SectionCase{"Empty", "{}", [](MonitoringOptions&) {}},
        SectionCase{"OneKey", R"({"sweepIntervalSeconds": 120})",
                    [](MonitoringOptions& o) { o.sweepIntervalSeconds = 120; }},
        SectionCase{"ListsReplaceWhole", R"({"warningThresholdSeconds": [30], "childExecutionGuardUserSids": ["501"]})",
                    [](MonitoringOptions& o) {
                        o.warningThresholdSeconds = {30};
                        o.childExecutionGuardUserSids = {"501"};
                    }},
        SectionCase{"UnknownAndMiscasedKeysAreIgnored",
                    R"({"SweepIntervalSeconds": 7, "sweepintervalseconds": 8, "somethingElse": {"a": 1}})",
                    [](MonitoringOptions&) {}},
        SectionCase{"NegativeValuesAreKeptAsWritten", R"({"gracefulCloseSeconds": -3})",
                    [](MonitoringOptions& o) { o.gracefulCloseSeconds = -3; }},
        SectionCase{"TextForANumber", R"({"sweepIntervalSeconds": "120", "enableDiagnostics": true})", nullptr,
                    R"("sweepIntervalSeconds" holds a string, expected an integer)"},
        SectionCase{"Null", R"({"dayResetTimeLocal": null})", nullptr,
                    R"("dayResetTimeLocal" is null but needs a value)"},
        SectionCase{"Fraction", R"({"idleThresholdSeconds": 1.5})", nullptr,
                    R"("idleThresholdSeconds" holds a real number, expected an integer)"},
        SectionCase{"NumberForAFlag", R"({"enableDiagnostics": 1})", nullptr,
                    R"("enableDiagnostics" holds an integer, expected true or false)"},
        SectionCase{"WrongListElement", R"({"childExecutionAllowedPathPrefixes": ["/Applications", 3]})", nullptr,
                    R"("childExecutionAllowedPathPrefixes[1]" holds an integer, expected a string)"},
        SectionCase{"TooLarge", R"({"watchdogStallSeconds": 9223372036854775808})", nullptr,
                    R"("watchdogStallSeconds" holds 9223372036854775808, which does not fit a signed 64-bit integer)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Values as the components use them

TEST(MonitoringBounds, TickLengthIsTheShortestPeriodAndCountsTheProbeOnlyWhileItRuns) {
    MonitoringOptions options;
    EXPECT_EQ(MonitoringBounds::tickLengthSeconds(options), 2);
    options.enableUserActivityProbe = false;
    EXPECT_EQ(MonitoringBounds::tickLengthSeconds(options), 5);
    options.liveQuotaCheckIntervalSeconds = -4;
    EXPECT_EQ(MonitoringBounds::tickLengthSeconds(options), 1);
}

TEST(MonitoringBounds, ClampsWhereTheValuesAreRead) {
    MonitoringOptions o;
    o.gracefulCloseSeconds = -3;
    o.lumiskXpcReplyTimeoutSeconds = 0;
    o.clockServerTimeMaxAgeSeconds = 0;
    o.softPostQuotaTerminationDelaySeconds = 7200;
    o.clockOfflineForwardDriftBudgetSecondsPerHour = -1;
    o.deviceLockFinalUnlockGraceSeconds = -9;
    o.deviceLockFirstUnlockGraceSeconds = 0;
    o.blockedNotificationCooldownSeconds = -5;
    EXPECT_EQ(MonitoringBounds::gracefulCloseSeconds(o), 0);
    EXPECT_EQ(MonitoringBounds::lumiskXpcReplyTimeoutSeconds(o), 1);
    EXPECT_EQ(MonitoringBounds::clockServerTimeMaxAgeMilliseconds(o), 1000);
    EXPECT_EQ(MonitoringBounds::softTerminationDelaySeconds(o), 3600);
    EXPECT_EQ(MonitoringBounds::clockOfflineForwardDriftBudgetSecondsPerHour(o), 0);
    EXPECT_EQ(MonitoringBounds::deviceLockFinalUnlockGraceSeconds(o), 0);
    EXPECT_EQ(MonitoringBounds::deviceLockFirstUnlockGraceSeconds(o), 1);
    EXPECT_EQ(MonitoringBounds::blockedNotificationCooldownSeconds(o), 0);
}

TEST(MonitoringBounds, DerivationsSaturateInsteadOfOverflowing) {
    MonitoringOptions o;
    o.clockServerTimeMaxAgeSeconds = INT64_MAX / 10;
    o.liveQuotaCheckIntervalSeconds = INT64_MAX / 2;
    EXPECT_EQ(MonitoringBounds::clockServerTimeMaxAgeMilliseconds(o), INT64_MAX);
    EXPECT_EQ(MonitoringBounds::softTerminationStalenessSeconds(o), INT64_MAX);
    o.liveQuotaCheckIntervalSeconds = -100;  // configured value, no clamp before the multiplication
    EXPECT_EQ(MonitoringBounds::softTerminationStalenessSeconds(o), 15);
    o.liveQuotaCheckIntervalSeconds = 10;
    EXPECT_EQ(MonitoringBounds::softTerminationStalenessSeconds(o), 30);
}

TEST(MonitoringBounds, SoftTerminationDefersOnlyListedCodesWithAPositiveDelay) {
    MonitoringOptions o;
    EXPECT_FALSE(MonitoringBounds::softTerminationDefers(o, "blocked_quota_exhausted"));  // delay 0
    o.softPostQuotaTerminationDelaySeconds = 30;
    o.softPostQuotaTerminationReasonCodes = {"Blocked_Quota_Exhausted"};
    EXPECT_TRUE(MonitoringBounds::softTerminationDefers(o, "  BLOCKED_quota_exhausted\n"));
    EXPECT_FALSE(MonitoringBounds::softTerminationDefers(o, "blocked_screen_time_exhausted"));
    EXPECT_FALSE(MonitoringBounds::softTerminationDefers(o, " "));
    o.softPostQuotaTerminationDelaySeconds = -1;
    EXPECT_FALSE(MonitoringBounds::softTerminationDefers(o, "blocked_quota_exhausted"));
}

TEST(MonitoringBounds, RelaunchEscalationNeedsBothWindowAndThreshold) {
    MonitoringOptions o;
    EXPECT_FALSE(MonitoringBounds::relaunchEscalationEnabled(o));
    o.relaunchSpamEscalationThreshold = 3;
    EXPECT_TRUE(MonitoringBounds::relaunchEscalationEnabled(o));
    o.relaunchSpamWindowSeconds = 0;
    EXPECT_FALSE(MonitoringBounds::relaunchEscalationEnabled(o));
}

TEST(MonitoringBounds, HighRiskSetFromTheBuiltInOrTheConfiguredNames) {
    MonitoringOptions o;
    const auto builtIn = MonitoringBounds::highRiskExecutableNames(o);
    EXPECT_EQ(builtIn.size(), 62u);
    for (const char* name : {"osascript", "profiles", "busybox", "python3", "gnome-terminal-server", "alacritty",
                             "ld-linux-x86-64.so.2", "ld-linux.so.2", "node", "tclsh", "java", "awk"}) {
        EXPECT_TRUE(builtIn.contains(name)) << name;
    }

    o.childExecutionHighRiskExecutableNames = {" /Applications/Utilities/TerMinal ", ""};
    EXPECT_EQ(MonitoringBounds::highRiskExecutableNames(o), (std::set<std::string>{"terminal"}));

    o.childExecutionHighRiskExecutableNames = {""};
    EXPECT_TRUE(MonitoringBounds::highRiskExecutableNames(o).empty());
}

TEST(MonitoringBounds, WarningThresholdsAndWatchedAccounts) {
    MonitoringOptions o;
    EXPECT_EQ(MonitoringBounds::engineWarningThresholds(o), (std::vector<std::int64_t>{60, 300, 600, 900}));
    o.warningThresholdSeconds = {0, -5};
    EXPECT_TRUE(MonitoringBounds::engineWarningThresholds(o).empty());
    o.warningThresholdSeconds = {900, 60, 60};
    EXPECT_EQ(MonitoringBounds::engineWarningThresholds(o), (std::vector<std::int64_t>{60, 60, 900}));

    o.childExecutionGuardUserSids = {" 501", "", "  ", "502\n", "501"};
    EXPECT_EQ(MonitoringBounds::watchedAccountIds(o), (std::set<std::string>{"501", "502"}));
}

TEST(MonitoringBounds, ClientRequirementOfBlanksCountsAsNone) {
    MonitoringOptions o;
    o.lumiskClientCodeSigningRequirement = " \n\t\r\n ";
    EXPECT_EQ(MonitoringBounds::lumiskClientCodeSigningRequirement(o), "");
    o.lumiskClientCodeSigningRequirement = "\n anchor trusted \n";
    EXPECT_EQ(MonitoringBounds::lumiskClientCodeSigningRequirement(o), "anchor trusted");
}

}  // namespace
}  // namespace norvale::daemon
