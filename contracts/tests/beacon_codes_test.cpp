// What a beacon looks like: sanitised fields, the path layout, page, user agent and run identifier.

#include "norvale/contracts/vantor_beacon.hpp"

#include "norvale/platform/testing/fake_time.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::contracts {
namespace {

using platform::testing::FakeTime;

class NoHttp final : public platform::HttpClient {
public:
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest&, std::stop_token) override {
        return std::unexpected(platform::HttpError{"connect_failed", "no network in this test"});
    }
};

VantorBeacon::Settings settingsFor(std::string component, std::optional<std::string> version) {
    return {.origin = Url::parse("https://www.example.com"), .component = std::move(component),
            .version = std::move(version), .userAgentProduct = "NorvaleVantorMR"};
}

TEST(BeaconField, KeepsOnlyFieldCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"macOS 14.2-beta (x86)", "macOS14.2_betax86"},
        {"\xc3\xa9\xc3\xa0 \xc3\xbc \xc3\x89", ""},  // accented letters and blanks only
        {"a-b-c", "a_b_c"},
        {"Tilde~ok_1.2", "Tilde~ok_1.2"},
        {"slash/colon:percent%", "slashcolonpercent"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(VantorBeacon::field(c.in), c.out) << c.in;
}

TEST(BeaconPath, EachCodeIsFollowedByTheTimeSinceStartThenRunPageAndComponent) {
    FakeTime time(100.0);
    NoHttp http;
    VantorBeacon beacon(settingsFor("mr", "1.4.2"), http, time, time);

    const std::string run = beacon.run();
    EXPECT_EQ(beacon.path({"start-ok", "env-x86"}, 103.26 - 100.0),
              "/nvtix/m/start-ok/3.3/env-x86/3.3/" + run + "/~mr~mac~1.4.2/0/mr");
    EXPECT_EQ(beacon.path({"hb"}, 0.0), "/nvtix/m/hb/0.0/" + run + "/~mr~mac~1.4.2/0/mr");
    EXPECT_EQ(beacon.path({"hb"}, 3725.44), "/nvtix/m/hb/3725.4/" + run + "/~mr~mac~1.4.2/0/mr");
}

TEST(BeaconPath, PercentEncodesAllButTheUnreservedCharacters) {
    FakeTime time;
    NoHttp http;
    VantorBeacon beacon(settingsFor("nmh", "2.0 beta/1"), http, time, time);

    EXPECT_EQ(beacon.path({"a b/c-d.e_f~g", "\xc3\xa9%"}, 1.0),
              "/nvtix/m/a%20b%2Fc-d.e_f~g/1.0/%C3%A9%25/1.0/" + beacon.run() + "/~nmh~mac~2.0%20beta%2F1/0/nmh");
}

TEST(BeaconIdentity, AMissingVersionIsWrittenUnknown) {
    FakeTime time;
    NoHttp http;
    for (const auto& version : {std::optional<std::string>(), std::optional<std::string>("")}) {
        VantorBeacon beacon(settingsFor("app", version), http, time, time);
        EXPECT_EQ(beacon.page(), "~app~mac~unknown");
        EXPECT_EQ(beacon.userAgent(), "NorvaleVantorMR/unknown");
        EXPECT_EQ(beacon.component(), "app");
    }
    VantorBeacon versioned(settingsFor("mr", "3.1"), http, time, time);
    EXPECT_EQ(versioned.page(), "~mr~mac~3.1");
    EXPECT_EQ(versioned.userAgent(), "NorvaleVantorMR/3.1");
}

TEST(BeaconIdentity, RunIdentifiersAreSixLowerCaseLettersOrDigitsDrawnAnew) {
    FakeTime time;
    NoHttp http;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        VantorBeacon beacon(settingsFor("mr", "1"), http, time, time);
        EXPECT_THAT(beacon.run(), ::testing::MatchesRegex("[a-z0-9]{6}"));
        seen.insert(beacon.run());
    }
    EXPECT_GT(seen.size(), 45u);  // 36^6 values: repeats among 50 draws would mean a broken generator
}

}  // namespace
}  // namespace norvale::contracts
