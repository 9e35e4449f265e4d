// Sending beacons against a loopback server: attempts, retries, redirects and the bounded queue.

#include "norvale/contracts/vantor_beacon.hpp"

#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/loopback_http_server.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

namespace norvale::contracts {
namespace {

using platform::testing::CannedReply;
using platform::testing::FakeTime;
using platform::testing::LoopbackHttpServer;

// Collects completions; waits for them without ever sleeping on a clock of its own.
class Completions {
public:
    VantorBeacon::Completion callback() {
        return [this](bool delivered) {
            std::lock_guard lock(mutex_);
            results_.push_back(delivered);
            changed_.notify_all();
        };
    }
    std::vector<bool> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // The bound only keeps a broken build from hanging the test run.
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return results_.size() >= count; });
        return results_;
    }
    std::vector<bool> results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> results_;
};

// The real client, noting on the fake time line when each attempt starts.
class TimedClient final : public platform::HttpClient {
public:
    explicit TimedClient(FakeTime& time) : time_(time) {}
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request,
                                                                   std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            starts_.push_back(time_.uptimeSeconds());
            timeouts_.push_back(request.timeout);
        }
        return real_.get(request, stop);
    }
    std::vector<double> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    std::vector<std::chrono::milliseconds> timeouts() {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

private:
    FakeTime& time_;
    platform::CurlHttpClient real_;
    std::mutex mutex_;
    std::vector<double> starts_;
    std::vector<std::chrono::milliseconds> timeouts_;
};

VantorBeacon::Settings settingsFor(const std::string& origin) {
    return {.origin = Url::parse(origin), .component = "mr", .version = "1.0", .userAgentProduct = "NorvaleVantorMR"};
}

class BeaconSendTest : public ::testing::Test {
protected:
    FakeTime time_{500.0};
    TimedClient http_{time_};
    Completions completions_;
};

TEST_F(BeaconSendTest, AServerErrorIsOneRequestAndCountsAsDelivered) {
    LoopbackHttpServer server(CannedReply{.status = 500});
    VantorBeacon beacon(settingsFor(server.origin() + "/ignored/path?q=1"), http_, time_, time_);
    time_.set(512.34);

    beacon.send("start-ok", completions_.callback());

    EXPECT_EQ(completions_.waitFor(1), std::vector<bool>{true});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/nvtix/m/start-ok/12.3/" + beacon.run() + "/~mr~mac~1.0/0/mr");
    EXPECT_EQ(requests[0].header("User-Agent"), "NorvaleVantorMR/1.0");
    EXPECT_EQ(http_.timeouts(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});
    EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(BeaconSendTest, WithoutAnAnswerItTriesThreeTimesTwoSecondsApartWithOneUrl) {
    LoopbackHttpServer server(CannedReply{.hangUp = true});
    VantorBeacon beacon(settingsFor(server.origin()), http_, time_, time_);

    beacon.send("hb-7", completions_.callback());

    EXPECT_EQ(completions_.waitFor(1), std::vector<bool>{false});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, requests[0].target);
    EXPECT_EQ(requests[2].target, requests[0].target);
    EXPECT_EQ(http_.starts(), (std::vector<double>{500.0, 502.0, 504.0}));
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{2.0, 2.0}));
}

TEST_F(BeaconSendTest, ARefusedConnectionEndsFalseOnceAfterEveryAttempt) {
    VantorBeacon beacon(settingsFor("http://127.0.0.1:" + std::to_string(platform::testing::refusingLoopbackPort())),
                        http_, time_, time_);

    beacon.send({"a", "b"}, 0, completions_.callback());  // fewer than one attempt still makes one
    beacon.send({"c"}, 2, completions_.callback());

    EXPECT_EQ(completions_.waitFor(2), (std::vector<bool>{false, false}));
    EXPECT_EQ(http_.starts().size(), 3u);
}

TEST_F(BeaconSendTest, ARedirectIsNotFollowedAndCountsAsDelivered) {
    LoopbackHttpServer target(CannedReply{});
    LoopbackHttpServer server(CannedReply{.status = 302, .headers = {{"Location", target.origin() + "/x"}}});
    VantorBeacon beacon(settingsFor(server.origin()), http_, time_, time_);

    beacon.send("wd-exit", completions_.callback());

    EXPECT_EQ(completions_.waitFor(1), std::vector<bool>{true});
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(target.requests().empty());
}

TEST_F(BeaconSendTest, NothingToSendCompletesFalseBeforeReturning) {
    LoopbackHttpServer server(CannedReply{});
    VantorBeacon beacon(settingsFor(server.origin()), http_, time_, time_);
    VantorBeacon withoutOrigin(VantorBeacon::Settings{.component = "nmh"}, http_, time_, time_);
    VantorBeacon withoutHost(settingsFor("mailto:someone@example.com"), http_, time_, time_);

    beacon.send({}, 3, completions_.callback());
    withoutOrigin.send("x", completions_.callback());
    withoutHost.send("x", completions_.callback());

    EXPECT_EQ(completions_.results(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(http_.starts().empty());
}

TEST_F(BeaconSendTest, SendAndWaitReturnsOnceTheBeaconIsDelivered) {
    LoopbackHttpServer server(CannedReply{});
    platform::SystemSleeper sleeper;  // a real wait, which the delivery must cut short
    VantorBeacon beacon(settingsFor(server.origin()), http_, time_, sleeper);

    beacon.sendAndWait({"wd-exit"}, 3600.0);

    EXPECT_EQ(server.requests().size(), 1u);
}

// A client whose transfers hang until released, like a server that never answers.
class HangingClient final : public platform::HttpClient {
public:
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest&, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++calls_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return released_; });
        return std::unexpected(platform::HttpError{"timed_out", "nobody answered"});
    }
    void waitForCalls(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int calls_ = 0;
    bool released_ = false;
};

TEST(BeaconSendAndWait, GivesUpAtItsLimit) {
    FakeTime time;
    HangingClient http;  // never answers
    VantorBeacon beacon(settingsFor("https://www.example.com"), http, time, time);

    beacon.sendAndWait({"wd-exit"}, 1.5);  // returns after the (fake) limit; the transfer goes on

    http.waitForCalls(1);
    EXPECT_EQ(time.sleeps(), std::vector<double>{1.5});
}

size_t threadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

TEST(BeaconQueue, ManySendsToAnUnreachableServerKeepThreadsAndMemoryFlat) {
    FakeTime time;
    HangingClient http;
    Completions completions;
    const size_t threadsBefore = threadCount();
    {
        VantorBeacon beacon(settingsFor("https://www.example.com"), http, time, time);
        beacon.send({"first"}, 1, completions.callback());
        http.waitForCalls(1);  // the worker is stuck in the first transfer

        constexpr size_t sends = 5000;
        for (size_t i = 0; i < sends; ++i) beacon.send({"hb-" + std::to_string(i)}, 3, completions.callback());

        // Every send returned while the worker hung; all but the newest `queueCapacity` were dropped.
        EXPECT_EQ(completions.results(), std::vector<bool>(sends - VantorBeacon::queueCapacity, false));
        EXPECT_LE(threadCount(), threadsBefore + 1);
        http.release();
    }
    // Stopping completed every send exactly once, none delivered.
    EXPECT_EQ(completions.results(), std::vector<bool>(5001, false));
}

TEST(BeaconQueue, ARealUnreachableServerLeavesOneWorkerThread) {
    FakeTime time;
    TimedClient http(time);
    Completions completions;
    const size_t threadsBefore = threadCount();
    VantorBeacon beacon(settingsFor("http://127.0.0.1:" + std::to_string(platform::testing::refusingLoopbackPort())),
                        http, time, time);

    for (int i = 0; i < 50; ++i) beacon.send("hb-" + std::to_string(i), completions.callback());

    EXPECT_EQ(completions.waitFor(50), std::vector<bool>(50, false));
    EXPECT_LE(threadCount(), threadsBefore + 1);
    EXPECT_EQ(http.starts().size(), 150u);  // three attempts per send, none lost or doubled
}

TEST(BeaconQueue, ANewSendDoesNotWaitBehindARetryPause) {
    FakeTime time;
    HangingClient hanging;  // released at once: every attempt fails immediately
    hanging.release();
    Completions completions;
    platform::SystemSleeper sleeper;  // a real hour-long pause, which only a new send can cut short
    VantorBeacon::Settings settings = settingsFor("https://www.example.com");
    settings.retryDelaySeconds = 3600.0;
    VantorBeacon beacon(settings, hanging, time, sleeper);

    beacon.send({"slow"}, 2, completions.callback());  // fails, then waits an hour to retry
    hanging.waitForCalls(1);
    beacon.send({"quick"}, 1, completions.callback());

    EXPECT_EQ(completions.waitFor(1), std::vector<bool>{false});  // the new send, tried at once
}

}  // namespace
}  // namespace norvale::contracts
