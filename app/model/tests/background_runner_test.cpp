#include "model/background_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "model/testing/held_background_runner.hpp"
#include "model/testing/manual_ui_executor.hpp"

namespace norvale::app {
namespace {

TEST(ThreadBackgroundRunner, WorksOffTheCallingThreadAndCompletesOnlyThroughTheUiExecutor) {
    testing::ManualUiExecutor ui;
    std::vector<std::thread::id> workThreads(3);
    std::vector<int> completed;
    {
        ThreadBackgroundRunner runner(ui);
        for (int i = 0; i < 3; ++i) {
            runner.runFor([&workThreads, i] {
                workThreads[static_cast<std::size_t>(i)] = std::this_thread::get_id();
                return i * 10;
            },
                          [&completed](int result) { completed.push_back(result); });
        }
    }  // waits for the three runs
    EXPECT_TRUE(completed.empty()) << "no completion before the UI thread takes it";
    EXPECT_EQ(ui.runAll(), 3u);
    std::ranges::sort(completed);
    EXPECT_EQ(completed, (std::vector<int>{0, 10, 20}));
    for (const auto& id : workThreads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(HeldBackgroundRunner, HoldsEveryRunUntilTheTestFinishesItInAnyOrder) {
    testing::HeldBackgroundRunner runner;
    std::vector<std::string> events;
    runner.runFor([&] { events.push_back("work a"); return std::string("a"); },
                  [&](std::string result) { events.push_back("done " + result); });
    runner.runFor([&] { events.push_back("work b"); return std::string("b"); },
                  [&](std::string result) { events.push_back("done " + result); });
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(runner.held(), 2u);
    runner.finish(1);
    EXPECT_EQ(events, (std::vector<std::string>{"work b", "done b"}));
    runner.finishAll();
    EXPECT_EQ(events, (std::vector<std::string>{"work b", "done b", "work a", "done a"}));
    EXPECT_THROW(runner.finish(), std::out_of_range);
}

}  // namespace
}  // namespace norvale::app
