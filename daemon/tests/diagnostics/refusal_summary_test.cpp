#include "diagnostics/refusal_summary.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_time.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;

// Every telling, as "<teller>x<count>".
class Tellings {
public:
    RefusalSummary::Teller teller(std::string name) {
        return [this, name](std::int64_t count) {
            std::lock_guard lock(mutex_);
            told_.push_back(name + "x" + std::to_string(count));
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(told_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> told_;
};

TEST(RefusalSummary, TheFirstRefusalOfAKindIsToldAtOnceAndTheRestOnceTheirMinuteEnds) {
    platform::testing::FakeTime clock(1000);
    Tellings tellings;
    {
        RefusalSummary summary(clock);  // its own thread sleeps on the system's clock: the test tells
        for (int i = 1; i <= 5; ++i) summary.note("busy|1001", tellings.teller("busy-1001-" + std::to_string(i)));
        summary.note("busy|1002", tellings.teller("busy-1002"));
        summary.note("late|1001", tellings.teller("late-1001"));
        EXPECT_EQ(tellings.take(), (std::vector<std::string>{"busy-1001-1x1", "busy-1002x1", "late-1001x1"}));

        clock.set(1059);
        summary.tellEnded();
        EXPECT_TRUE(tellings.take().empty()) << "the minute has not ended";
        clock.set(1060);
        summary.tellEnded();
        EXPECT_EQ(tellings.take(), std::vector<std::string>{"busy-1001-5x4"}) << "with the latest refusal's teller";

        // A minute begins with the telling: a refusal soon after is held again, ...
        clock.set(1061);
        summary.note("busy|1001", tellings.teller("busy-1001-6"));
        EXPECT_TRUE(tellings.take().empty());
        // ... and one after a minute that ended untold is told at once together with it.
        clock.set(1200);
        summary.note("busy|1001", tellings.teller("busy-1001-7"));
        EXPECT_EQ(tellings.take(), std::vector<std::string>{"busy-1001-7x2"});

        summary.note("busy|1001", tellings.teller("busy-1001-8"));
        summary.tellAll();
        EXPECT_EQ(tellings.take(), std::vector<std::string>{"busy-1001-8x1"}) << "held ones go at the end";
        summary.note("busy|1001", tellings.teller("busy-1001-9"));
    }
    EXPECT_EQ(tellings.take(), std::vector<std::string>{"busy-1001-9x1"}) << "and when the summary goes";
}

TEST(RefusalSummary, ItsOwnThreadTellsTheLastMinuteOfAFlood) {
    const platform::SystemUptimeClock clock;
    Tellings tellings;
    RefusalSummary summary(clock, nullptr, 100ms);
    for (int i = 0; i < 50; ++i) summary.note("busy|1001", tellings.teller("busy"));
    std::vector<std::string> told = tellings.take();
    // However slow the machine, the held refusals are told by the thread alone, once.
    for (int waited = 0; waited < 1000 && told.size() < 2; ++waited) {
        std::this_thread::sleep_for(10ms);
        for (auto& line : tellings.take()) told.push_back(std::move(line));
    }
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front(), "busyx1");
    summary.tellAll();  // what a very slow machine may still hold
    for (auto& line : tellings.take()) told.push_back(std::move(line));
    std::int64_t total = 0;
    for (const std::string& line : told) total += std::stoll(line.substr(line.find('x') + 1));
    EXPECT_EQ(total, 50);
}

}  // namespace
}  // namespace norvale::daemon
