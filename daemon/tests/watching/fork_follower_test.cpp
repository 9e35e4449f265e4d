#include "watching/fork_follower.hpp"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using FollowerClock = std::chrono::steady_clock;

class ForkFollowerTest : public ::testing::Test {
protected:
    ForkFollowerTest() {
        follower.connect([this](bool pass) { switches.push_back(pass); });
    }

    ForkFollower follower;
    std::vector<bool> switches;
};

TEST_F(ForkFollowerTest, ForksArePassedFromTheFirstFollowingUntilTheLastIsLetGo) {
    auto first = follower.follow();
    auto second = follower.follow();
    first.reset();
    EXPECT_THAT(switches, ElementsAre(true));
    second.reset();
    EXPECT_THAT(switches, ElementsAre(true, false));
    follower.forked(1, 2);  // nobody follows: nothing is kept
    auto third = follower.follow();
    const std::int32_t root[] = {1};
    third->add(root);
    EXPECT_THAT(third->takeForked(), IsEmpty());
}

TEST_F(ForkFollowerTest, AMemberBringsWhatItForkedBeforeAndAfterItJoined) {
    const auto following = follower.follow();
    follower.forked(10, 11);  // heard before 10 was known to be of the tree
    follower.forked(11, 12);
    follower.forked(20, 21);  // another tree's
    const std::int32_t roots[] = {10};
    following->add(roots);
    follower.forked(12, 13);
    follower.forked(10, 14);
    EXPECT_THAT(following->takeForked(), ElementsAre(11, 12, 13, 14));
    EXPECT_THAT(following->takeForked(), IsEmpty()) << "each is handed out once";
}

TEST_F(ForkFollowerTest, EndsAreAwaitedAndALossOrTheWatchersStopEndsTheWait) {
    const auto following = follower.follow();
    const std::int32_t members[] = {10, 11};
    following->add(members);
    std::thread ender([this] {
        follower.ended(10);
        follower.ended(11);
    });
    EXPECT_TRUE(following->awaitEnds(members, FollowerClock::now() + std::chrono::seconds(20)));
    ender.join();
    const std::int32_t stillRunning[] = {12};
    EXPECT_FALSE(following->awaitEnds(stillRunning, FollowerClock::now() + std::chrono::milliseconds(10)));

    follower.eventsLost();
    EXPECT_FALSE(following->isComplete());
    EXPECT_FALSE(following->awaitEnds(members, FollowerClock::now() + std::chrono::seconds(20))) << "nothing is certain now";
    const auto later = follower.follow();
    EXPECT_TRUE(later->isComplete()) << "a loss before it began costs a later following nothing";
    follower.disconnect();
    EXPECT_FALSE(later->isComplete());
}

}  // namespace
}  // namespace norvale::daemon
