#include "monitoring/monitoring_worker.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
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

// Records each operation with the pass time it was given, in seconds of the test's time line; the
// fakes of the watcher and the trusted clock note their calls in the same journal.
class RecordingOrchestrator final : public MonitorOrchestrating {
public:
    explicit RecordingOrchestrator(const testing::ManualTime& time) : start_(time.now()) {}

    void handleProcessStarted(const ProcessStart& start, contracts::Timestamp at) override {
        record("started(" + std::to_string(start.pid) + ")", at);
    }
    void handleProcessStopped(std::int64_t processId, contracts::Timestamp at) override {
        record("stopped(" + std::to_string(processId) + ")", at);
    }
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
    std::optional<contracts::Timestamp> nextLimitRunOut() const override {
        std::lock_guard lock(mutex_);
        return runOut_;
    }

    // The instant nextLimitRunOut() gives from now on, `seconds` into the test's time line; none
    // when absent.
    void runOutAt(std::optional<double> seconds) {
        std::lock_guard lock(mutex_);
        runOut_.reset();
        if (seconds) runOut_ = start_ + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(*seconds));
    }

    // The steps recorded since the last call, each as "<name>@<seconds>" ("web-policy" carries no time).
    Steps take() {
        std::lock_guard lock(mutex_);
        return std::exchange(steps_, {});
    }

    // Whether `count` recorded steps (not yet taken) begin with `prefix`, waiting for the worker's
    // threads to record them; false when they do not come within the test's patience.
    bool awaitSteps(const std::string& prefix, std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::ManualTime::patience, [&] {
            return static_cast<std::size_t>(std::count_if(steps_.begin(), steps_.end(), [&](const std::string& step) {
                       return step.starts_with(prefix);
                   })) >= count;
        });
    }

    void note(std::string name) { record(std::move(name), std::nullopt); }

private:
    void record(std::string name, std::optional<contracts::Timestamp> at) {
        if (at) name += "@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*at - start_).count());
        {
            std::lock_guard lock(mutex_);
            steps_.push_back(std::move(name));
        }
        changed_.notify_all();
    }

    const contracts::Timestamp start_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Steps steps_;
    std::optional<contracts::Timestamp> runOut_;
};

// The steps of `steps` that begin with one of `prefixes`, in order.
Steps only(const Steps& steps, std::initializer_list<std::string_view> prefixes) {
    Steps out;
    for (const auto& step : steps) {
        for (const auto prefix : prefixes) {
            if (step.starts_with(prefix)) {
                out.push_back(step);
                break;
            }
        }
    }
    return out;
}

// A lifecycle watcher whose events the test adds by hand.
class FakeLifecycleWatcher final : public ProcessLifecycleWatcher {
public:
    explicit FakeLifecycleWatcher(RecordingOrchestrator& journal) : journal_(journal) {}

    ProcessEventStream<ProcessStart>& processStarted() override { return started_; }
    ProcessEventStream<std::int64_t>& processStopped() override { return stopped_; }
    void start() override {
        ++starts;
        journal_.note("watcher-start");
    }
    void stop() override {
        journal_.note("watcher-stop");
        started_.finish();
        stopped_.finish();
    }

    std::atomic<int> starts = 0;

private:
    RecordingOrchestrator& journal_;
    ProcessEventStream<ProcessStart> started_;
    ProcessEventStream<std::int64_t> stopped_;
};

// A trusted clock ahead of the wall clock (1,000 s unless the test moves it), which notes every sample.
class FakeTrustedClock final : public TrustedClock {
public:
    FakeTrustedClock(const testing::ManualTime& time, RecordingOrchestrator& journal) : time_(time), journal_(journal) {}

    contracts::Timestamp nowUtc() override { return time_.now() + std::chrono::seconds(aheadSeconds.load()); }
    void sample(bool forcePersist) override { journal_.note(forcePersist ? "sample(persist)" : "sample"); }

    std::atomic<int> aheadSeconds = 1000;

private:
    const testing::ManualTime& time_;
    RecordingOrchestrator& journal_;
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
    std::unique_ptr<MonitoringWorker> make(bool runOnce = false, std::function<void()> keepProcessRecords = {}) {
        MonitoringWorker::Dependencies dependencies;
        dependencies.orchestrator = &orchestrator;
        dependencies.options = options;
        dependencies.execution.runOnce = runOnce;
        dependencies.clock = &time;
        dependencies.sleeper = &time;
        dependencies.keepProcessRecords = std::move(keepProcessRecords);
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

// What each process runs is kept for the next start on the tick loop, right after each sweep, never
// more often: the records change with every fork, and a crash then loses no more than one sweep.
TEST_F(MonitoringWorkerTest, TheProcessRecordsAreKeptAfterEachSweepAndOnlyThen) {
    options.sweepIntervalSeconds = 6;
    auto worker = make(/*runOnce=*/false, [this] { orchestrator.note("keep"); });
    worker->start();
    for (int pass = 0; pass < 7; ++pass) {
        ASSERT_TRUE(time.awaitSleeping(1));
        time.advance(2);
    }
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(only(orchestrator.take(), {"sweep", "keep"}),
              (Steps{"sweep@0", "keep", "sweep@2", "keep", "sweep@8", "keep", "sweep@14", "keep"}));
    worker->stop();
    EXPECT_EQ(only(orchestrator.take(), {"keep"}), Steps{}) << "the stop keeps them itself";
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

// A worker with a fake lifecycle watcher and, when asked for, a fake trusted clock.
struct ForwardingRig {
    explicit ForwardingRig(testing::ManualTime& time, bool trusted, MonitoringOptions options = {})
        : orchestrator(time), watcher(orchestrator), clock(time, orchestrator) {
        MonitoringWorker::Dependencies dependencies;
        dependencies.options = options;
        dependencies.orchestrator = &orchestrator;
        dependencies.lifecycleWatcher = &watcher;
        dependencies.trustedClock = trusted ? &clock : nullptr;
        dependencies.clock = &time;
        dependencies.sleeper = &time;
        worker = std::make_unique<MonitoringWorker>(dependencies);
    }

    RecordingOrchestrator orchestrator;
    FakeLifecycleWatcher watcher;
    FakeTrustedClock clock;
    std::unique_ptr<MonitoringWorker> worker;
};

TEST(MonitoringWorkerForwardingTest, EventsReachTheOrchestratorInOrderStampedWithTheCurrentTime) {
    struct Case {
        bool trusted;
        std::string at;  // the time of the events and of the first pass
        int samples;     // before the first pass
    };
    for (const Case& c : {Case{true, "@1000", 1}, Case{false, "@0", 0}}) {
        SCOPED_TRACE(c.trusted ? "trusted clock" : "wall clock");
        testing::ManualTime time;
        ForwardingRig rig(time, c.trusted);
        rig.worker->start();
        for (const std::int64_t pid : {11, 12, 13}) rig.watcher.processStarted().add({pid, "game"});
        for (const std::int64_t pid : {12, 11}) rig.watcher.processStopped().add(pid);
        ASSERT_TRUE(rig.orchestrator.awaitSteps("started(", 3));
        ASSERT_TRUE(rig.orchestrator.awaitSteps("stopped(", 2));
        ASSERT_TRUE(time.awaitSleeping(1));

        const Steps steps = rig.orchestrator.take();
        EXPECT_EQ(only(steps, {"started("}), (Steps{"started(11)" + c.at, "started(12)" + c.at, "started(13)" + c.at}));
        EXPECT_EQ(only(steps, {"stopped("}), (Steps{"stopped(12)" + c.at, "stopped(11)" + c.at}));
        EXPECT_EQ(only(steps, {"sweep"}), (Steps{"sweep" + c.at}));
        EXPECT_EQ(only(steps, {"sample"}).size(), static_cast<std::size_t>(c.samples));

        // A stop while a later pass sleeps, with nothing due at its wake: the watcher ends, a forced
        // sample only with the trusted clock, then the flush at the current time.
        time.advance(2);
        ASSERT_TRUE(time.awaitSleeping(1));
        (void)rig.orchestrator.take();
        time.advance(0.5);
        rig.worker->stop();
        EXPECT_EQ(rig.orchestrator.take(), c.trusted ? (Steps{"sample", "watcher-stop", "sample(persist)", "flush@1002"})
                                                     : (Steps{"watcher-stop", "flush@2"}));
    }
}

TEST(MonitoringWorkerForwardingTest, TheTrustedClockIsSampledOncePerPassAndStartTwiceStartsOneWatcher) {
    testing::ManualTime time;
    ForwardingRig rig(time, /*trusted=*/true);
    rig.worker->start();
    rig.worker->start();
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(rig.watcher.starts, 1);
    Steps steps = rig.orchestrator.take();
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ((Steps{steps[0], steps[1], steps[2]}), (Steps{"watcher-start", "sample", "sweep@1000"}));
    EXPECT_EQ(only(steps, {"sample"}).size(), 1u);

    for (int pass = 1; pass <= 3; ++pass) {
        time.advance(2);
        ASSERT_TRUE(time.awaitSleeping(1));
        steps = rig.orchestrator.take();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front(), "sample") << "pass " << pass;
        EXPECT_EQ(only(steps, {"sample"}).size(), 1u) << "pass " << pass;
    }
    rig.worker->stop();
}

TEST(MonitoringWorkerForwardingTest, AStopDuringASleepRunsTheDueStepsThenStopsTheWatcherSamplesAndFlushes) {
    testing::ManualTime time;
    ForwardingRig rig(time, /*trusted=*/true);
    rig.worker->start();
    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(2);
    ASSERT_TRUE(time.awaitSleeping(1));
    (void)rig.orchestrator.take();

    // The trusted clock moves 10 s on while the pass sleeps (a re-anchor to the service's time): at
    // its wake the activity probe and the quota group are due, the flush is not.
    time.advance(1);
    rig.clock.aheadSeconds = 1010;
    rig.worker->stop();
    EXPECT_EQ(rig.orchestrator.take(),
              (Steps{"sample", "activity(300)@1013", "evaluate@1013", "lock@1013", "web-probe@1013", "web-policy",
                     "watcher-stop", "sample(persist)", "flush@1013"}));
    EXPECT_TRUE(time.awaitSleeping(0));
}

// A program that runs out of time between two periodic checks is checked when it runs out: the
// sleep ends then, and that pass runs the quota group; the periodic schedule then goes on from it.
TEST_F(MonitoringWorkerTest, AProgramRunningOutBeforeTheNextCheckIsCheckedAtItsRunOut) {
    options.enableUserActivityProbe = false;  // a tick of 5 s, the quota period
    auto worker = make();
    worker->start();
    ASSERT_TRUE(time.awaitSleeping(1));
    orchestrator.runOutAt(7);  // as the pass at 5, which runs every step, will find it
    time.advance(5);
    ASSERT_TRUE(time.awaitSleepsAsked(2, 1));
    EXPECT_EQ(time.sleeps(), (std::vector<double>{5.0, 2.0}));
    (void)orchestrator.take();

    time.advance(2);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.take(), (Steps{"evaluate@7", "lock@7", "web-probe@7", "web-policy"}));
    // A run-out already checked no longer shortens the tick.
    EXPECT_EQ(time.sleeps().back(), 5.0);
    time.advance(5);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(orchestrator.take(), (Steps{"evaluate@12", "lock@12", "web-probe@12", "web-policy"}));

    // A run-out after the tick's end leaves the tick as it is.
    orchestrator.runOutAt(30);
    time.advance(5);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(time.sleeps().back(), 5.0);
    worker->stop();
}

// A start that runs out sooner than the sleeping tick ends its sleep, so the check comes at the
// run-out rather than at the tick.
TEST(MonitoringWorkerForwardingTest, AStartThatRunsOutBeforeTheTickEndsShortensItsSleep) {
    testing::ManualTime time;
    MonitoringOptions options;
    options.enableUserActivityProbe = false;
    ForwardingRig rig(time, /*trusted=*/false, options);
    rig.worker->start();
    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(5);  // the pass that runs every step; the next check is due at 10
    ASSERT_TRUE(time.awaitSleepsAsked(2, 1));
    (void)rig.orchestrator.take();

    time.advance(1);
    rig.orchestrator.runOutAt(8);
    rig.watcher.processStarted().add({22, "game"});
    ASSERT_TRUE(time.awaitSleepsAsked(3, 1));
    EXPECT_EQ(time.sleeps(), (std::vector<double>{5.0, 5.0, 2.0}));
    EXPECT_EQ(rig.orchestrator.take(), (Steps{"started(22)@6"}));

    time.advance(2);
    ASSERT_TRUE(time.awaitSleepsAsked(4, 1));
    EXPECT_EQ(rig.orchestrator.take(), (Steps{"evaluate@8", "lock@8", "web-probe@8", "web-policy"}));
    rig.worker->stop();
}

// Every step of the first pass fails: each is logged, the loop lives on and runs them again.
class ThrowingOrchestrator final : public MonitorOrchestrating {
public:
    void handleProcessStarted(const ProcessStart&, contracts::Timestamp) override { fail("started"); }
    void handleProcessStopped(std::int64_t, contracts::Timestamp) override { fail("stopped"); }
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
        void handleProcessStarted(const ProcessStart&, contracts::Timestamp) override {}
        void handleProcessStopped(std::int64_t, contracts::Timestamp) override {}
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
