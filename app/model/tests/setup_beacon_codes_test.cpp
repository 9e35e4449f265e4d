// The codes the setup beacons are made of: each builder over a table of its inputs.

#include "model/setup_beacon.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/maker_service.hpp"

namespace norvale::app {
namespace {

TEST(SetupBeaconCodes, HomeButtonsAreReportedOnlyWhileTheGuideIsClosed) {
    using Button = SetupBeacon::HomeButton;
    const std::vector<std::pair<Button, std::string>> buttons = {
        {Button::refresh, "refresh"}, {Button::fix, "fix"},       {Button::daemon, "daemon"},
        {Button::agent, "agent"},     {Button::repair, "repair"}, {Button::save, "save"},
        {Button::pair, "pair"},       {Button::unpair, "unpair"}, {Button::uninstall, "uninstall"},
    };
    for (const auto& [button, raw] : buttons) {
        EXPECT_EQ(SetupBeacon::rawValue(button), raw);
        EXPECT_EQ(SetupBeacon::homeButtonNamed(raw), button) << raw;
        EXPECT_EQ(SetupBeacon::homeButton(button, false), "a-o-" + raw);
        EXPECT_EQ(SetupBeacon::homeButton(button, true), std::nullopt) << raw;
    }
    for (const std::string unknown : {"", "Refresh", "reset", "repair "}) {
        EXPECT_EQ(SetupBeacon::homeButtonNamed(unknown), std::nullopt) << unknown;
    }
}

TEST(SetupBeaconCodes, StepKeysNameTheGuidesStepsAndNumberTheRest) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "welcome"},  {1, "parent"},   {2, "pair"},     {3, "kids"},   {4, "web-monitoring"},
        {5, "lumisk"},   {6, "timezone"}, {7, "activate"}, {8, "done"},   {9, "step9"},
        {12, "step12"},  {-1, "step-1"},
    };
    for (const auto& [step, key] : cases) EXPECT_EQ(SetupBeacon::stepKey(step), key) << step;
    EXPECT_EQ(SetupBeacon::setupStepKeys().size(), 9u);
    EXPECT_EQ(SetupBeacon::setupStepKeys()[5], "lumisk");
}

TEST(SetupBeaconCodes, HealthCheckJoinsTheFindingIdsMadeSafe) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "a-hc-0"},
        {{"daemon-not-loaded"}, "a-hc-daemon_not_loaded"},
        {{"daemon-not-loaded", "em-not-loaded"}, "a-hc-daemon_not_loaded.em_not_loaded"},
        {{"a b/c?d#e%f", "v1.2~x_y"}, "a-hc-abcdef.v1.2~x_y"},
        {{"caf\xC3\xA9-ok", "!!", "tail"}, "a-hc-caf_ok..tail"},
    };
    for (const auto& [ids, code] : cases) EXPECT_EQ(SetupBeacon::healthCheck(ids), code) << code;
}

TEST(SetupBeaconCodes, LumiskLeftGivesOneDigitPerBrowser) {
    EXPECT_EQ(SetupBeacon::lumiskLeft(false, false), "a-lk-c0-b0");
    EXPECT_EQ(SetupBeacon::lumiskLeft(true, false), "a-lk-c1-b0");
    EXPECT_EQ(SetupBeacon::lumiskLeft(false, true), "a-lk-c0-b1");
    EXPECT_EQ(SetupBeacon::lumiskLeft(true, true), "a-lk-c1-b1");
}

TEST(SetupBeaconCodes, FinishedCountsChildrenAndMonitoredChildrenUpToThree) {
    struct Case {
        std::vector<std::string> levels;
        SupervisionLevel level;
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases = {
        {{}, SupervisionLevel::standard, {"a-f", "a-k-0", "a-lv-standard", "a-wm-0"}},
        {{"off", "sites"}, SupervisionLevel::maximum, {"a-f", "a-k-2", "a-lv-maximum", "a-wm-1"}},
        {{"sites", "sites", "off"}, SupervisionLevel::standard, {"a-f", "a-k-3", "a-lv-standard", "a-wm-2"}},
        {{"sites", "sites", "off", "sites", "sites"}, SupervisionLevel::maximum,
         {"a-f", "a-k-3", "a-lv-maximum", "a-wm-3"}},
        {{"off", "off", "off", "off"}, SupervisionLevel::standard, {"a-f", "a-k-3", "a-lv-standard", "a-wm-0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SetupBeacon::finished(c.levels, c.level), c.codes) << c.codes[1];
}

TEST(SetupBeaconCodes, ApiClassSortsServiceAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "def"},
        {" ", "def"},
        {" \n\t\r\n", "def"},
        {"not a url", "oth"},
        {"mailto:parent@example.org", "oth"},
        {"localhost:8080", "oth"},  // "localhost" is read as a scheme: no host
        {"http://", "oth"},
        {"http://LOCALHOST:8080", "loc"},
        {"http://localhost", "loc"},
        {"http://[::1]:8080/v1", "loc"},
        {"https://[fe80::1]/", "loc"},
        {"https://192.168.1.20/api", "loc"},
        {"http://127.0.0.1:9000", "loc"},
        {"https://norvale.com", "com"},
        {"https://api.norvale.com/v1/", "com"},
        {"  https://API.Norvale.App \n", "app"},
        {"https://eu.api.norvale.win", "win"},
        {"https://norvale.win.example.org", "oth"},
        {"https://evilnorvale.com", "oth"},
        {"https://example.org", "oth"},
    };
    for (const auto& [address, addressClass] : cases) {
        EXPECT_EQ(SetupBeacon::apiClass(address), addressClass) << '"' << address << '"';
    }
}

TEST(SetupBeaconCodes, EveryMakerDomainAndItsSubdomainsHaveTheDomainsClass) {
    for (const auto& [domain, addressClass] : MakerService::serviceDomains) {
        EXPECT_EQ(SetupBeacon::apiClass("https://" + std::string(domain)), addressClass) << domain;
        EXPECT_EQ(SetupBeacon::apiClass("https://api." + std::string(domain) + "/v1"), addressClass) << domain;
    }
    EXPECT_EQ(SetupBeacon::apiClass(MakerService::productionApiAddress), "com");
}

TEST(SetupBeaconCodes, SettingsSavedNamesTheChangesAndTheNewState) {
    using Settings = SetupBeacon::RemoteSettings;
    const Settings blank{};
    const Settings paired{true, "https://api.norvale.com", "Study Mac"};
    struct Case {
        Settings before;
        Settings after;
        std::optional<std::string> code;
    };
    const std::vector<Case> cases = {
        {blank, {true, "", ""}, "a-cfg-rs1-def-cr"},
        {blank, {false, "https://api.norvale.com", ""}, "a-cfg-rs0-com-cu"},
        {blank, {false, "", "Study Mac"}, "a-cfg-rs0-def-cn"},
        {blank, {true, "https://api.norvale.com", ""}, "a-cfg-rs1-com-cru"},
        {blank, {true, "https://api.norvale.app", "Study Mac"}, "a-cfg-rs1-app-crun"},
        {blank, {false, "http://localhost:8080", ""}, "a-cfg-rs0-loc-cu"},
        {paired, {false, "https://api.norvale.com", "Study Mac"}, "a-cfg-rs0-com-cr"},
        {paired, {true, "https://example.org", " Study Mac "}, "a-cfg-rs1-oth-cu"},
        {paired, {true, "https://api.norvale.com", "Hall Mac"}, "a-cfg-rs1-com-cn"},
        // Differences in blanks alone are no change.
        {blank, {false, " \n", "\t"}, std::nullopt},
        {paired, {true, " https://api.norvale.com\n", "Study Mac  "}, std::nullopt},
        {paired, paired, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetupBeacon::settingsSaved(c.before, c.after), c.code) << c.code.value_or("none");
    }
}

TEST(SetupBeaconCodes, FullDiskAccessCodeOfEveryResult) {
    using namespace maximum_supervision;
    const std::vector<std::pair<Result, std::string>> cases = {
        {On{}, "a-fda-on"},
        {SafeguardsFailed{}, "a-fda-fail"},
        {OnWithoutSafariRepair{Skipped{}}, "a-fda-skip-rn"},
        {OnWithoutSafariRepair{Skipped{false}}, "a-fda-skip-r0"},
        {OnWithoutSafariRepair{Skipped{true}}, "a-fda-skip-r1"},
        {OnWithoutSafariRepair{TimedOut{}}, "a-fda-tmo-rn"},
        {OnWithoutSafariRepair{TimedOut{false}}, "a-fda-tmo-r0"},
        {OnWithoutSafariRepair{TimedOut{true}}, "a-fda-tmo-r1"},
    };
    for (const auto& [result, code] : cases) EXPECT_EQ(SetupBeacon::fullDiskAccess(result), code);
}

}  // namespace
}  // namespace norvale::app
