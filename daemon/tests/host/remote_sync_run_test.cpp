#include "service/remote_sync_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "../support/recording_http_client.hpp"
#include "cloud/connection/token_exchange_gate.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// What the steps went through, in order, for the test to wait on and read.
class StepLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    bool awaitEntry(const std::string& entry) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return std::ranges::find(entries_, entry) != entries_.end(); });
    }
    Texts entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Texts entries_;
};

// Steps that work through the client, as the daemon's do: every step waits until the worker is
// told to stop, and the steps' end reads the client, which the address checker reports should the
// client already be gone.
class ClientSteps final : public RemoteSyncWorkerClient {
public:
    ClientSteps(RemoteSyncClient& client, StepLog& log) : client_(client), log_(log) {}
    ~ClientSteps() override {
        [[maybe_unused]] const bool enabled = client_.isEnabled();
        log_.add("steps gone");
    }

    Result<LocalAccountReportResult> uploadLocalAccounts(const std::string&, const std::optional<std::string>&, bool,
                                                         platform::WallTime, std::stop_token stop) override {
        waitForStop(stop);
        return LocalAccountReportResult{};
    }
    Result<SyncCheckFlags> checkSync(std::stop_token stop) override {
        waitForStop(stop);
        return SyncCheckFlags{};
    }
    Result<void> refreshPolicyBundle(std::stop_token stop) override { return waitForStop(stop); }
    Result<void> uploadUsageAndStatus(std::stop_token stop) override { return waitForStop(stop); }
    Result<void> pollPendingCommands(std::stop_token stop) override { return waitForStop(stop); }
    Result<std::optional<long>> uploadVantorReport(const VantorProtectionReport&, std::stop_token stop) override {
        waitForStop(stop);
        return std::nullopt;
    }
    Result<void> uploadWebObservations(std::stop_token stop) override { return waitForStop(stop); }
    Result<void> uploadObservations(std::stop_token stop) override { return waitForStop(stop); }
    Result<void> uploadVantorEvents(std::stop_token stop) override { return waitForStop(stop); }
    std::optional<platform::WallTime> credentialEnrolledAt() override { return std::nullopt; }
    CadenceTier cadenceTier() override { return CadenceTier::builtIn(); }

private:
    Result<void> waitForStop(std::stop_token stop) {
        log_.add("step begun");
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        stopped.wait(lock, stop, [] { return false; });
        log_.add("step ended");
        return {};
    }

    RemoteSyncClient& client_;
    StepLog& log_;
};

class RemoteSyncRunTest : public ::testing::Test {
protected:
    std::shared_ptr<RemoteSyncClient> makeClient() {
        RemoteSyncClient::Dependencies d;
        d.options.enabled = true;
        d.http = &http;
        d.apiVersionGate = &apiVersionGate;
        d.tokenExchangeGate = &exchanges;
        return std::make_shared<RemoteSyncClient>(std::move(d));
    }
    RemoteSyncWorker::Dependencies workerDependencies() {
        RemoteSyncWorker::Dependencies d;
        d.options.enabled = true;
        d.clock = &time;
        d.sleeper = &time;
        d.logSink = &logSink;
        return d;
    }

    testing::RecordingHttpClient http;
    contracts::ApiVersionMismatchGate apiVersionGate;
    TokenExchangeGate exchanges;
    testing::ManualTime time;
    platform::CapturingLogSink logSink;
    StepLog log;
};

// A new pairing replaces the run, and the old one must end without a trace: its loop first (though
// a step of it be under way and the worker held a moment longer elsewhere), then its steps, then
// its client, which a relay in the middle of a call keeps only until it lets go.
TEST_F(RemoteSyncRunTest, TheLastHoldOnTheWorkerEndsItsLoopThenItsStepsThenItsHoldOnTheClient) {
    auto client = makeClient();
    const std::weak_ptr<RemoteSyncClient> watched = client;
    auto relayHold = client;  // a relay's call through the client, under way
    auto steps = std::make_unique<ClientSteps>(*client, log);
    auto worker = makeRemoteSyncRun(std::move(client), std::move(steps), workerDependencies());
    worker->start();
    ASSERT_TRUE(log.awaitEntry("step begun"));

    auto briefHold = worker;  // as the time-request relay's, while it tells the worker of an upload
    worker->stop();
    worker.reset();
    ASSERT_TRUE(log.awaitEntry("step ended"));
    EXPECT_EQ(log.entries(), (Texts{"step begun", "step ended"})) << "the steps live while the worker is held";

    briefHold.reset();
    EXPECT_EQ(log.entries(), (Texts{"step begun", "step ended", "steps gone"}));
    EXPECT_FALSE(watched.expired()) << "the relay's call still has its client";
    relayHold.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace norvale::daemon
