#include "watching/process_event_stream.hpp"

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;

TEST(ProcessEventStreamTest, HandsOverInOrderAndEndsOnceWhatIsLeftIsTaken) {
    ProcessEventStream<int> stream;
    std::stop_source stop;
    auto taken = std::async(std::launch::async, [&] {
        std::vector<int> got;
        while (const auto next = stream.next(stop.get_token())) got.push_back(*next);
        return got;
    });
    for (int i = 1; i <= 100; ++i) stream.add(i);
    stream.finish();
    stream.add(101);  // after the end: dropped
    ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i + 1;
    EXPECT_EQ(taken.get(), expected);
    EXPECT_TRUE(stream.finished());
}

TEST(ProcessEventStreamTest, AStopRequestEndsTheWaitWhetherMadeBeforeOrDuringIt) {
    ProcessEventStream<int> stream;
    {
        std::stop_source stop;
        stop.request_stop();
        auto waited = std::async(std::launch::async, [&] { return stream.next(stop.get_token()); });
        ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(waited.get(), std::nullopt);
    }
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] { return stream.next(stop.get_token()); });
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waited.get(), std::nullopt);
    // The stream itself goes on: an element added later is there for the next consumer.
    stream.add(7);
    EXPECT_EQ(stream.tryNext(), 7);
}

}  // namespace
}  // namespace norvale::daemon
