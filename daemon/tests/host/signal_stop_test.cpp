#include "service/signal_stop.hpp"

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "beacon/vantor_beacon_state.hpp"
#include "norvale/platform/testing/fake_time.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;

// A gate whose drain takes as long as the test says, on the fake clock.
class FakeGate final : public TokenExchangeDraining {
public:
    FakeGate(platform::testing::FakeTime& time, std::vector<std::string>& steps) : time_(time), steps_(steps) {}

    TokenExchangeDrainOutcome drain(std::chrono::duration<double> timeout) override {
        steps_.push_back("drain");
        timeout_ = timeout;
        time_.set(time_.uptimeSeconds() + takes);
        return outcome;
    }

    TokenExchangeDrainOutcome outcome = TokenExchangeDrainOutcome::idle;
    double takes = 0;
    std::optional<std::chrono::duration<double>> timeout_;

private:
    platform::testing::FakeTime& time_;
    std::vector<std::string>& steps_;
};

// A host whose signal stop returns at once, or only once the test releases it.
class FakeHost final : public ServiceHosting {
public:
    explicit FakeHost(std::vector<std::string>& steps) : steps_(steps) {}

    std::expected<void, ServiceHostError> runUntilCancelled() override { return {}; }

    void stopForSignal(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock lock(mutex_);
        steps_.push_back("host stop");
        deadline_ = deadline;
        changed_.wait(lock, [this] { return !holds; });
        returned_ = true;
        changed_.notify_all();
    }

    void release() {
        std::lock_guard lock(mutex_);
        holds = false;
        changed_.notify_all();
    }

    void awaitReturn() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return returned_; });
    }

    std::optional<std::chrono::steady_clock::time_point> deadline() {
        std::lock_guard lock(mutex_);
        return deadline_;
    }

    bool holds = false;

private:
    std::vector<std::string>& steps_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool returned_ = false;
};

class SignalStopTest : public ::testing::Test {
protected:
    SignalStopTest() { beaconState.recordStart(1, contracts::Timestamp{}); }

    bool cleanStop() const {
        return testing::TemporaryDirectory::read(beaconFile).find("\"cleanStop\":true") != std::string::npos;
    }

    SignalStop stop() {
        return SignalStop{.tokenExchange = &gate, .host = &host, .beaconState = &beaconState, .clock = &time,
                          .errors = &errors};
    }

    testing::TemporaryDirectory root;
    std::filesystem::path beaconFile = VantorBeaconState::defaultURL(root.path());
    VantorBeaconState beaconState{beaconFile};  // the host's one instance
    platform::testing::FakeTime time{500.0};
    std::vector<std::string> steps;
    FakeGate gate{time, steps};
    FakeHost host{steps};
    std::ostringstream errors;
};

TEST_F(SignalStopTest, WithNothingInFlightItSavesAndMarksTheCleanStopSilently) {
    const auto before = std::chrono::steady_clock::now();
    stop().perform(15);

    EXPECT_EQ(steps, (std::vector<std::string>{"drain", "host stop"}));
    EXPECT_EQ(gate.timeout_, std::chrono::duration<double>(10));
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(cleanStop());
    // The host is given the budget, counted from its own step.
    ASSERT_TRUE(host.deadline());
    EXPECT_GE(*host.deadline(), before + SignalStop::defaultHostStopBudget);
    EXPECT_LE(*host.deadline(), std::chrono::steady_clock::now() + SignalStop::defaultHostStopBudget);
}

TEST_F(SignalStopTest, ADrainThatWaitedWritesOneLineInWholeMilliseconds) {
    const std::vector<std::tuple<TokenExchangeDrainOutcome, double, int, std::string>> cases = {
        {TokenExchangeDrainOutcome::drained, 1.2349, 15, "exit on signal 15: token exchange drained after 1234 ms\n"},
        {TokenExchangeDrainOutcome::expired, 10.0007, 2, "exit on signal 2: token exchange expired after 10000 ms\n"},
    };
    for (const auto& [outcome, seconds, signalNumber, line] : cases) {
        errors.str("");
        gate.outcome = outcome;
        gate.takes = seconds;
        stop().perform(signalNumber);
        EXPECT_EQ(errors.str(), line);
        EXPECT_TRUE(cleanStop());
    }
}

TEST_F(SignalStopTest, AHostThatDoesNotStopInTimeIsGivenUp) {
    host.holds = true;
    SignalStop late = stop();
    late.hostStopBudget = 0s;
    late.perform(15);
    EXPECT_TRUE(cleanStop());

    // The stop goes on in the background until it returns.
    host.release();
    host.awaitReturn();
    EXPECT_EQ(steps, (std::vector<std::string>{"drain", "host stop"}));
}

TEST_F(SignalStopTest, WithoutGateHostOrBeaconStateNothingIsTouched) {
    std::filesystem::remove(beaconFile);
    SignalStop bare{.clock = &time, .errors = &errors};
    bare.perform(15);
    SignalStop noRecordYet{.beaconState = &beaconState, .clock = &time, .errors = &errors};
    noRecordYet.perform(15);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(errors.str(), "");
    EXPECT_FALSE(std::filesystem::exists(beaconFile));
}

TEST_F(SignalStopTest, TheCleanStopMarkSurvivesAHeartbeatWriterOnTheSameState) {
    // The heartbeat thread rewrites the whole record while the signal path marks the clean stop.
    // Both go through the host's one instance, so a heartbeat write never puts back a record read
    // before the mark.
    for (int round = 0; round < 40; ++round) {
        beaconState.recordStart(1, contracts::Timestamp{});
        std::atomic<bool> marked = false;
        std::atomic<int> writesAfterMark = 0;
        std::jthread heartbeat([&](std::stop_token stopToken) {
            for (int at = 0; !stopToken.stop_requested() || writesAfterMark < 3; ++at) {
                beaconState.recordHeartbeat(contracts::Timestamp{} + std::chrono::seconds(at));
                if (marked) ++writesAfterMark;
            }
        });
        SignalStop bare{.beaconState = &beaconState, .clock = &time, .errors = &errors};
        bare.perform(15);
        marked = true;
        heartbeat.request_stop();
        heartbeat.join();
        ASSERT_TRUE(cleanStop()) << "round " << round;
    }
}

TEST(CallWithin, AWorkThatThrowsEndsOnlyItself) {
    EXPECT_TRUE(callWithin([] { throw std::runtime_error("disk gone"); }, std::chrono::steady_clock::now() + 60s));
}

TEST(CallWithin, ReportsWhetherTheWorkReturnedByTheDeadline) {
    EXPECT_TRUE(callWithin([] {}, std::chrono::steady_clock::now() + 60s));

    std::mutex mutex;
    std::condition_variable released;
    bool release = false, returned = false;
    EXPECT_FALSE(callWithin(
        [&] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
            returned = true;
            released.notify_all();
        },
        std::chrono::steady_clock::now()));
    std::unique_lock lock(mutex);
    release = true;
    released.notify_all();
    released.wait(lock, [&] { return returned; });
}

}  // namespace
}  // namespace norvale::daemon
