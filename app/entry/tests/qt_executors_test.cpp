#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "qt_app.hpp"
#include "qt_background_runner.hpp"
#include "qt_ui_executor.hpp"

namespace norvale::app {
namespace qt_executors_cases {

using testing::qtApplication;
using testing::waitUntil;

TEST(QtUiExecutor, RunsTasksFromAnyThreadOnTheMainThreadInTheirOrderAndNeverInline) {
    qtApplication();
    QtUiExecutor executor;
    std::vector<int> ran;
    std::vector<QThread*> threads;
    executor.post([&] {
        ran.push_back(1);
        threads.push_back(QThread::currentThread());
    });
    EXPECT_TRUE(ran.empty()) << "a task posted on the main thread waits for the event loop";
    std::thread([&] {
        executor.post([&] {
            ran.push_back(2);
            threads.push_back(QThread::currentThread());
        });
    }).join();
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(threads, (std::vector<QThread*>{qtApplication().thread(), qtApplication().thread()}));
}

TEST(QtBackgroundRunner, RunsWorkOffTheMainThreadAndItsCompletionOnIt) {
    qtApplication();
    QtBackgroundRunner runner;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    runner.runFor([&] {
        workThread = QThread::currentThread();
        return 42;
    }, [&](int result) {
        EXPECT_EQ(result, 42);
        doneThread = QThread::currentThread();
    });
    ASSERT_TRUE(waitUntil([&] { return doneThread != nullptr; }));
    EXPECT_NE(workThread, qtApplication().thread());
    EXPECT_EQ(doneThread, qtApplication().thread());
}

TEST(QtBackgroundRunner, ARunDoesNotWaitBehindALongOne) {
    qtApplication();
    QtBackgroundRunner runner;
    // Each of these runs blocks until all have started: they can only end if they run side by side,
    // as a pairing wait and a repair may.
    constexpr int together = 8;
    std::latch allStarted(together);
    std::atomic<int> finished = 0;
    for (int i = 0; i < together; ++i) {
        runner.run([&] { allStarted.arrive_and_wait(); }, [&] { ++finished; });
    }
    ASSERT_TRUE(waitUntil([&] { return finished == together; }));
}

TEST(QtBackgroundRunner, GoingAwayWaitsForWorkUnderWayAndDropsUndeliveredCompletions) {
    qtApplication();
    std::atomic<bool> workEnded = false;
    bool completed = false;
    {
        QtBackgroundRunner runner;
        std::latch started(1);
        runner.run(
            [&] {
                started.count_down();
                QThread::msleep(50);
                workEnded = true;
            },
            [&] { completed = true; });
        started.wait();
    }
    EXPECT_TRUE(workEnded) << "the runner waited for its work";
    QCoreApplication::processEvents();
    EXPECT_FALSE(completed) << "no completion runs after its runner has gone";
}

}  // namespace qt_executors_cases
}  // namespace norvale::app
