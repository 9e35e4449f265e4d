#include "monitoring/monitoring_worker.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"

namespace norvale::daemon {
namespace {

using Schedule = MonitoringWorker::Schedule;
using Steps = std::vector<std::string>;

// Records each operation with the pass time it was given, in seconds of the test's time line.
class RecordingOrchestrator final : public MonitorOrchestrating {
public:
    explicit RecordingOrchestrator(const testing::ManualTime& time) : start_(time.now()) {}

    void runSweep(contracts::Timestamp at) override { record("sweep", at); }
    void handleUserActivity(contracts::Timestamp at, double idle) override {
        record("activity(" + std::to_string(static_cast<int>(idle)) + ")", at);
    }
    void evaluateActiveSessions(contracts::Timestamp at, const std::optional<std::string>& cause) override {
        record(cause ? "evaluate(" + *cause + ")" : "evaluate", at);
    }
    void runDeviceLockWatchdog(contracts::Timestamp at) override { record("lock", at); }
    void emitDemoStatus(contracts::Timestamp at) override { record("demo", at); }
    void probeLumiskAccessDuringSetup(contracts::Timestamp at) override { record("web-probe", at); }
    void observeLumiskBrowserPolicy() override { record("web-policy", std::nullopt); }
    void flushActiveUsage(contracts::Timestamp at) override { record("flush", at); }

    // The steps recorded since the last call, each as "<name>@<seconds>" ("web-policy" carries no time).
    Steps take() {
        std::lock_guard lock(mutex_);
        return std::exchange(steps_, {});
    }

private:
    void record(std::string name, std::optional<contracts::Timestamp> at) {
        if (at) name += "@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*at - start_).count());
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(name));
    }

    const contracts::Timestamp start_;
    std::mutex mutex_;
    Steps steps_;
};

TEST(MonitoringWorkerScheduleTest, PeriodsAreAtLeastOneSecondAndTheTickIsTheShortest) {
    MonitoringOptions defaults;
    EXPECT_EQ(Schedule::from(defaults), (Schedule{300, 5, 30, 2.0, 2, 300}));

    MonitoringOptions noProbe;
    noProbe.enableUserActivityProbe = false;
    EXPECT_EQ(Schedule::from(noProbe), (Schedule{300, 5, 30, std::nullopt, 5, 300}));

    MonitoringOptions zeros;
    zeros.liveQuotaCheckIntervalSeconds = 0;
    zeros.idleThresholdSeconds = 0;
    zeros.userActivityProbeIntervalSeconds = -3;
    EXPECT_EQ(Schedule::from(zeros), (Schedule{300, 1, 30, 1.0, 1, 1}));
}

class MonitoringWorkerTest : public ::testing::Test {
protected:
    std::unique_ptr<MonitoringWorker> make(bool runOnce = false) {
        MonitoringWorker::Dependencies dependencies;
        dependencies.orchestrator = &orchestrator;
        dependencies.options = options;
        dependencies.execution.runOnce = runOnce;
        dependencies.clock = &time;
        dependencies.sleeper = &time;
        return std::make_unique<MonitoringWorker>(dependencies);
    }

    testing::ManualTime time;
    RecordingOrchestrator orchestrator{time};
    MonitoringOptions options;
};

TEST_F(MonitoringWorkerTest, ASingleSweepRunsTheFirstPassOnlyWithoutSleepOrFlush) {
    options.enableDemoStatusFile = true;
    auto worker = make(/*runOnce=*/true);
    worker->start();
    worker.reset();  // waits for the loop, which has ended after its first pass
    EXPECT_EQ(orchestrator.take(), (Steps{"sweep@0", "web-probe@0", "web-policy", "activity(300)@0", "evaluate@0",
                                          "lock@0", "demo@0"}));
    EXPECT_TRUE(time.sleeps().empty());
}

TEST_F(MonitoringWorkerTest, LaterPassesRunEachStepWhenItIsDue) {
    auto worker = make();
    worker->start();
    worker->start();  // one loop only
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.take(),
              (Steps{"sweep@0", "web-probe@0", "web-policy", "activity(300)@0", "evaluate@0", "lock@0"}));

    // One tick later every periodic step runs again, the flush included.
    time.advance(2);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.take(), (Steps{"sweep@2", "activity(300)@2", "evaluate@2", "lock@2", "web-probe@2",
                                          "web-policy", "flush@2"}));

    // Then each on the first pass at or after its period: activity every 2 s, the quota group at
    // 7 s, the flush at 32 s.
    time.advance(2);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.take(), (Steps{"activity(300)@4"}));
    time.advance(2);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.take(), (Steps{"activity(300)@6"}));
    time.advance(2);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.take(), (Steps{"activity(300)@8", "evaluate@8", "lock@8", "web-probe@8", "web-policy"}));
    for (int pass = 0; pass < 12; ++pass) {
        time.advance(2);
        ASSERT_TRUE(time.awaitSleeping(1));
    }
    const Steps steps = orchestrator.take();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "flush@32"), steps.end());
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "flush@32"), 1);

    // Stopping wakes the sleeping pass, which runs what is due, and flushes a last time.
    worker->stop();
    EXPECT_TRUE(time.awaitSleeping(0));
    EXPECT_EQ(orchestrator.take().back(), "flush@32");
}

TEST_F(MonitoringWorkerTest, TheLoopBeatsTheWatchdogBeforeEverySleepEvenWithoutAnOrchestrator) {
    // A watchdog with a 3-s limit: it fires only when a pass did not beat it.
    std::vector<std::int64_t> stalls;
    MonitorWatchdog watchdog(3, 1e9, [this] { return time.uptimeSeconds(); },
                             [&](std::int64_t stall) { stalls.push_back(stall); }, time);
    MonitoringWorker::Dependencies dependencies;
    dependencies.watchdog = &watchdog;
    dependencies.clock = &time;
    dependencies.sleeper = &time;
    MonitoringWorker worker(dependencies);
    worker.start();
    for (int pass = 0; pass < 10; ++pass) {
        ASSERT_TRUE(time.awaitSleeping(1));
        time.advance(2);
        EXPECT_FALSE(watchdog.check()) << "pass " << pass;
    }
    ASSERT_TRUE(time.awaitSleeping(1));
    worker.stop();
    time.advance(3);
    EXPECT_TRUE(watchdog.check());
    EXPECT_EQ(time.sleeps(), std::vector<double>(11, 2.0));
}


// Every step of the first pass fails: each is logged, the loop lives on and runs them again.
class ThrowingOrchestrator final : public MonitorOrchestrating {
public:
    void runSweep(contracts::Timestamp) override { fail("sweep"); }
    void handleUserActivity(contracts::Timestamp, double) override { fail("activity"); }
    void evaluateActiveSessions(contracts::Timestamp, const std::optional<std::string>&) override { fail("evaluate"); }
    void runDeviceLockWatchdog(contracts::Timestamp) override { fail("lock"); }
    void emitDemoStatus(contracts::Timestamp) override { fail("demo"); }
    void probeLumiskAccessDuringSetup(contracts::Timestamp) override { fail("web-probe"); }
    void observeLumiskBrowserPolicy() override { fail("web-policy"); }
    void flushActiveUsage(contracts::Timestamp) override { fail("flush"); }

    std::atomic<int> calls = 0;

private:
    void fail(const std::string& step) {
        ++calls;
        throw std::runtime_error(step + " broke");
    }
};

TEST(MonitoringWorkerFailureTest, AStepThatThrowsIsLoggedAndTheLoopRunsItAgain) {
    testing::ManualTime time;
    ThrowingOrchestrator orchestrator;
    platform::CapturingLogSink log;
    MonitoringWorker::Dependencies dependencies;
    dependencies.orchestrator = &orchestrator;
    dependencies.clock = &time;
    dependencies.sleeper = &time;
    dependencies.logSink = &log;
    MonitoringWorker worker(dependencies);
    worker.start();
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.calls, 6);
    time.advance(2);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.calls, 13) << "every step ran again, the flush too";
    worker.stop();  // the last flush fails as well, and is logged

    const auto messages = log.messages("monitoring-worker");
    ASSERT_EQ(messages.size(), 14u);
    EXPECT_EQ(messages.front(), "Monitoring step runSweep failed: sweep broke; it runs again when next due.");
    EXPECT_EQ(messages.back(), "Monitoring step flushActiveUsage failed: flush broke; it runs again when next due.");
}

// A stop from another thread while one is under way waits for the loop's end, then only flushes;
// neither holds the worker's lock while the orchestrator runs, so a flush may stop the worker too.
TEST(MonitoringWorkerFailureTest, AFlushThatStopsTheWorkerAgainDoesNotWaitForItself) {
    testing::ManualTime time;
    struct StoppingOrchestrator final : MonitorOrchestrating {
        void runSweep(contracts::Timestamp) override {}
        void handleUserActivity(contracts::Timestamp, double) override {}
        void evaluateActiveSessions(contracts::Timestamp, const std::optional<std::string>&) override {}
        void runDeviceLockWatchdog(contracts::Timestamp) override {}
        void emitDemoStatus(contracts::Timestamp) override {}
        void probeLumiskAccessDuringSetup(contracts::Timestamp) override {}
        void observeLumiskBrowserPolicy() override {}
        // Only the stop's own flush (on the test's thread) stops again; the loop's last pass may
        // flush too, on its thread.
        void flushActiveUsage(contracts::Timestamp) override {
            if (std::this_thread::get_id() != tester) return;
            if (++flushes == 1) worker->stop();
        }
        MonitoringWorker* worker = nullptr;
        std::thread::id tester = std::this_thread::get_id();
        int flushes = 0;
    } orchestrator;
    MonitoringWorker::Dependencies dependencies;
    dependencies.orchestrator = &orchestrator;
    dependencies.clock = &time;
    dependencies.sleeper = &time;
    MonitoringWorker worker(dependencies);
    orchestrator.worker = &worker;
    worker.start();
    ASSERT_TRUE(time.awaitSleeping(1));
    worker.stop();
    EXPECT_EQ(orchestrator.flushes, 2);
}

}  // namespace
}  // namespace norvale::daemon
