#include "watching/polling_process_lifecycle_watcher.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "process_watching_fakes.hpp"

namespace norvale::daemon {
namespace {

using testing::process;

// Everything waiting on a stream, sorted (the order within one poll is not promised).
std::vector<ProcessStart> sortedStarts(ProcessLifecycleWatcher& watcher) {
    std::vector<ProcessStart> starts;
    while (auto start = watcher.processStarted().tryNext()) starts.push_back({start->pid, start->rawName});
    std::ranges::sort(starts, {}, &ProcessStart::pid);
    return starts;
}
std::vector<std::int64_t> sortedStops(ProcessLifecycleWatcher& watcher) {
    std::vector<std::int64_t> stops;
    while (auto stop = watcher.processStopped().tryNext()) stops.push_back(*stop);
    std::ranges::sort(stops);
    return stops;
}

class PollingWatcherTest : public ::testing::Test {
protected:
    PollingWatcherTest() {
        inspector_.set({process(1, "systemd", 0), process(100, "firefox", 1000), process(101, "cron", 0)});
    }

    // Lets the loop run one poll and waits until it sleeps again.
    void poll() {
        ASSERT_TRUE(time_.awaitSleeping(1));
        time_.advance(1);
        ASSERT_TRUE(time_.awaitSleeping(1));
    }

    testing::FakeProcessInspector inspector_;
    testing::ManualTime time_;
    ProcessRecords records_{PersonUids{1000, 60000}};
    PollingProcessLifecycleWatcher watcher_{{.inspector = &inspector_, .pollInterval = 1, .records = &records_, .sleeper = &time_}};
};

TEST_F(PollingWatcherTest, ReportsPersonsProcessesThatAppearOrGoButNotThoseRunningAtStart) {
    watcher_.start();
    ASSERT_TRUE(time_.awaitSleeping(1));
    EXPECT_EQ(time_.sleeps(), std::vector<double>{1});  // the first poll comes one interval after the start
    poll();
    EXPECT_TRUE(sortedStarts(watcher_).empty());

    inspector_.add(process(200, "terminal", 1001));
    inspector_.add(process(201, "apt", 0));          // a system account's: never reported
    inspector_.remove(100);
    inspector_.remove(101);
    poll();
    EXPECT_EQ(sortedStarts(watcher_), (std::vector<ProcessStart>{{200, "terminal"}}));
    EXPECT_EQ(sortedStops(watcher_), std::vector<std::int64_t>{100});

    inspector_.remove(200);  // unreadable or gone: stopped
    inspector_.remove(201);
    poll();
    EXPECT_TRUE(sortedStarts(watcher_).empty());
    EXPECT_EQ(sortedStops(watcher_), std::vector<std::int64_t>{200});
}

// Without exec events a pid that runs another program at the next poll (an exec, or the pid used
// again) is a start of that program; a process that lives between two polls is never seen.
TEST_F(PollingWatcherTest, AnotherProgramInAPidIsAStartAndAProcessLivingBetweenTwoPollsIsNotSeen) {
    watcher_.start();
    inspector_.add(process(300, "brief", 1000));
    inspector_.remove(300);
    inspector_.set({process(1, "systemd", 0), process(100, "calculator", 1000), process(101, "cron", 0)});
    poll();
    EXPECT_EQ(sortedStarts(watcher_), (std::vector<ProcessStart>{{100, "calculator"}}));
    EXPECT_TRUE(sortedStops(watcher_).empty());
    EXPECT_EQ(records_.find(100)->run->program.appName, "calculator");
}

TEST_F(PollingWatcherTest, AProcessWhoseUidRisesToAPersonsStarts) {
    watcher_.start();
    inspector_.set({process(1, "systemd", 0), process(100, "firefox", 1000), process(101, "login", 1002)});
    poll();
    EXPECT_EQ(sortedStarts(watcher_), (std::vector<ProcessStart>{{101, "login"}}));
    poll();
    EXPECT_TRUE(sortedStarts(watcher_).empty());  // reported once
    inspector_.remove(101);
    poll();
    EXPECT_EQ(sortedStops(watcher_), std::vector<std::int64_t>{101});
}

TEST_F(PollingWatcherTest, StartingTwicePrimesAndLoopsOnce) {
    watcher_.start();
    watcher_.start();
    ASSERT_TRUE(time_.awaitSleeping(1));
    EXPECT_EQ(inspector_.fullReads(), 1);
    EXPECT_EQ(time_.sleeps().size(), 1u);
}

TEST_F(PollingWatcherTest, AStoppedWatcherStaysStopped) {
    watcher_.start();
    ASSERT_TRUE(time_.awaitSleeping(1));
    watcher_.stop();
    EXPECT_TRUE(watcher_.processStarted().finished());
    EXPECT_TRUE(watcher_.processStopped().finished());
    EXPECT_EQ(watcher_.processStarted().next(std::stop_token{}), std::nullopt);  // the end, at once

    inspector_.add(process(400, "late", 1000));
    watcher_.start();
    time_.advance(5);
    EXPECT_TRUE(watcher_.processStarted().finished());
    EXPECT_EQ(inspector_.fullReads(), 1);
}

}  // namespace
}  // namespace norvale::daemon
