// Sending setup beacons against a loopback server, the two bounded waits, and when beacons are on.

#include "model/setup_beacon.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/maker_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/loopback_http_server.hpp"

namespace norvale::app {
namespace {

using platform::testing::CannedReply;
using platform::testing::FakeTime;
using platform::testing::LoopbackHttpServer;

// The real client, noting the thread that each request runs on.
class BeaconThreadNotingClient final : public platform::HttpClient {
public:
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request,
                                                                   std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        return real_.send(request, stop);
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    platform::CurlHttpClient real_;
    std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

// Records what it is asked to open; completes at once only when told to.
class BeaconRecordingOpener final : public UrlOpener {
public:
    explicit BeaconRecordingOpener(bool completes = false) : completes_(completes) {}
    void open(const std::string& url, Done done) override {
        urls.push_back(url);
        if (completes_ && done) done();
    }
    std::vector<std::string> urls;

private:
    bool completes_;
};

class SetupBeaconSend : public ::testing::Test {
protected:
    std::unique_ptr<SetupBeacon> beaconTo(std::optional<contracts::Url> origin) {
        return std::make_unique<SetupBeacon>(std::move(origin),
                                             SetupBeacon::Services{http_, time_, time_, opener_});
    }
    static contracts::Url originOf(const std::string& text) { return *contracts::Url::parse(text); }

    // Sends and waits for the completion; the bound only keeps a broken build from hanging.
    static std::optional<bool> sendAndAwait(SetupBeacon& beacon, std::vector<std::string> codes,
                                            int attempts = SetupBeacon::tries) {
        auto delivered = std::make_shared<std::promise<bool>>();
        auto future = delivered->get_future();
        beacon.send(std::move(codes), attempts, [delivered](bool ok) { delivered->set_value(ok); });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
        return future.get();
    }

    FakeTime time_{100.0};
    BeaconThreadNotingClient http_;
    BeaconRecordingOpener opener_;
};

TEST_F(SetupBeaconSend, OneGetPerSendWithTheCodesInOrderAndTheAppsUserAgent) {
    LoopbackHttpServer server(CannedReply{.status = 404});
    auto beacon = beaconTo(originOf(server.origin()));
    ASSERT_EQ(sendAndAwait(*beacon, {"a-l", "a-ac-ra-a1-s0-e0-h0", "a-s-welcome"}), true);
    ASSERT_EQ(sendAndAwait(*beacon, {"a-o"}), true);

    const auto version = SetupBeacon::appVersion();
    ASSERT_TRUE(version && !version->empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<std::string> heads = {"/nvtix/m/a-l/0.0/a-ac-ra-a1-s0-e0-h0/0.0/a-s-welcome/0.0/",
                                            "/nvtix/m/a-o/0.0/"};
    std::optional<std::string> run;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].header("User-Agent"), "norvale-vantor-mac/" + *version);
        const std::string& target = requests[i].target;
        ASSERT_TRUE(target.starts_with(heads[i])) << target;
        const std::string tail = "/~app~mac~" + *version + "/0/app";
        ASSERT_TRUE(target.ends_with(tail)) << target;
        const std::string thisRun = target.substr(heads[i].size(), target.size() - heads[i].size() - tail.size());
        EXPECT_EQ(thisRun.size(), 6u) << target;
        if (run) {
            EXPECT_EQ(thisRun, *run) << "one run identifier for the whole app run";
        }
        run = thisRun;
    }
    // The sender's own worker carried both requests, never the caller.
    for (const auto& thread : http_.threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(SetupBeaconSend, AnOrdinarySendTriesThreeTimesTwoSecondsApart) {
    LoopbackHttpServer server(CannedReply{.hangUp = true});
    auto beacon = beaconTo(originOf(server.origin()));
    EXPECT_EQ(sendAndAwait(*beacon, {"a-w-ok"}), false);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{2.0, 2.0}));
}

TEST_F(SetupBeaconSend, WithoutAnOriginNothingIsSentAndNothingWaits) {
    auto beacon = beaconTo(std::nullopt);
    std::optional<bool> delivered;
    beacon->send({"a-o"}, SetupBeacon::tries, [&](bool ok) { delivered = ok; });
    EXPECT_EQ(delivered, false) << "completed before send returned";

    beacon->sendBeforeQuitting({"a-x-welcome"}, 2.0);
    beacon->openLeavingSurvey(2.0, [&](const std::string& url, UrlOpener::Done done) { opener_.open(url, done); });
    EXPECT_TRUE(time_.sleeps().empty());
    EXPECT_TRUE(opener_.urls.empty());
    EXPECT_TRUE(http_.threads().empty());
}

TEST_F(SetupBeaconSend, SendBeforeQuittingWaitsNoLongerThanItsLimitForAServerThatNeverAnswers) {
    platform::testing::SilentLoopbackListener silent;
    auto beacon = beaconTo(originOf(silent.origin()));
    beacon->sendBeforeQuitting({"a-u"}, 0.05);
    // The only wait was the bounded one: no retry was scheduled for the single try.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.05}));
}

TEST_F(SetupBeaconSend, TheLeavingSurveyOpensTheOriginsLeavingPageAndWaitsAtMostItsLimit) {
    auto beacon = beaconTo(originOf("https://www.norvale.com"));
    BeaconRecordingOpener silentBrowser;  // never reports that it started
    beacon->openLeavingSurvey(0.05, [&](const std::string& url, UrlOpener::Done done) {
        silentBrowser.open(url, std::move(done));
    });
    EXPECT_EQ(silentBrowser.urls, std::vector<std::string>{"https://www.norvale.com/leaving"});
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.05}));

    // A browser that reports at once ends the wait before it starts.
    BeaconRecordingOpener quickBrowser(true);
    auto withPath = beaconTo(originOf("https://www.norvale.example/?ref=x#top"));
    withPath->openLeavingSurvey(2.0, [&](const std::string& url, UrlOpener::Done done) {
        quickBrowser.open(url, std::move(done));
    });
    EXPECT_EQ(quickBrowser.urls, std::vector<std::string>{"https://www.norvale.example/leaving"});
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{0.05}));
}

TEST_F(SetupBeaconSend, OpenInBrowserGoesThroughTheInjectedOpener) {
    bool done = false;
    BeaconRecordingOpener completing(true);
    SetupBeacon withCompletingOpener(std::nullopt, SetupBeacon::Services{http_, time_, time_, completing});
    withCompletingOpener.openInBrowser("https://www.norvale.com/leaving", [&] { done = true; });
    EXPECT_EQ(completing.urls, std::vector<std::string>{"https://www.norvale.com/leaving"});
    EXPECT_TRUE(done);
}

TEST(SetupBeaconOrigin, OnlyAnInstalledAppWithAnHttpsApiAddressHasOne) {
    struct Case {
        std::string serviceUrl;
        std::optional<std::filesystem::path> executable;
        std::optional<std::string> origin;
    };
    const std::string installed = "/opt/Norvale Vantor.app/norvale-vantor";
    const std::vector<Case> cases = {
        {std::string(MakerService::productionApiAddress), installed, "https://www.norvale.com"},
        {" https://API.Norvale.App/v1 \n", installed, "https://www.norvale.app"},
        {"https://api.norvale.com", "/work/build/dev/app/norvale-vantor", std::nullopt},
        {"https://api.norvale.com", "/opt/.app/norvale-vantor", std::nullopt},
        {"https://api.norvale.com", "/opt/Norvale Vantor.App/norvale-vantor", std::nullopt},
        {"https://api.norvale.com", "/opt/Norvale Vantor.app", std::nullopt},
        {"https://api.norvale.com", std::nullopt, std::nullopt},
        {"http://api.norvale.com", installed, std::nullopt},
        {"https://service.norvale.com", installed, std::nullopt},
        {"", installed, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto origin = SetupBeacon::originFor(c.serviceUrl, c.executable);
        EXPECT_EQ(origin ? std::optional(origin->text()) : std::nullopt, c.origin)
            << c.serviceUrl << " " << c.executable.value_or("(none)");
    }
}

TEST(SetupBeaconOrigin, TheTestProgramIsADevelopmentRun) {
    const auto executable = SetupBeacon::runningExecutable();
    ASSERT_TRUE(executable);
    EXPECT_TRUE(std::filesystem::equivalent(*executable, "/proc/self/exe"));
    EXPECT_EQ(SetupBeacon::originFor(MakerService::productionApiAddress, executable), std::nullopt);
}

}  // namespace
}  // namespace norvale::app
