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

// Ending copies of a program listens to every fork, whoever made it: forks pass while it listens,
// each fork comes once, and a loss or a storm it did not keep up with makes it incomplete.
TEST_F(ForkFollowerTest, AListenerHearsEveryForkUntilItStopsAndKnowsWhenItMissedSome) {
    using Fork = ForkFollower::Fork;
    auto listening = follower.listen();
    auto following = follower.follow();
    following.reset();
    EXPECT_THAT(switches, ElementsAre(true)) << "forks pass while anyone listens or follows";
    follower.forked(10, 11);
    follower.forked(20, 21);
    EXPECT_THAT(listening->awaitForks(FollowerClock::now()), ElementsAre(Fork{10, 11}, Fork{20, 21}));
    EXPECT_THAT(listening->awaitForks(FollowerClock::now() + std::chrono::milliseconds(10)), IsEmpty());
    std::thread forker([this] { follower.forked(30, 31); });
    EXPECT_THAT(listening->awaitForks(FollowerClock::now() + std::chrono::seconds(20)), ElementsAre(Fork{30, 31}))
        << "a wait ends with the fork";
    forker.join();
    EXPECT_TRUE(listening->isComplete());

    // A storm larger than it keeps between two takes.
    for (std::int32_t child = 1; child <= 70'000; ++child) follower.forked(1, child);
    EXPECT_FALSE(listening->isComplete());
    EXPECT_EQ(listening->awaitForks(FollowerClock::now()).size(), 65'536U);
    EXPECT_FALSE(listening->isComplete()) << "what was missed stays missed";

    auto later = follower.listen();
    EXPECT_TRUE(later->isComplete());
    follower.eventsLost();
    EXPECT_FALSE(later->isComplete());
    const auto began = FollowerClock::now();
    EXPECT_THAT(later->awaitForks(began + std::chrono::seconds(20)), IsEmpty());
    EXPECT_LT(FollowerClock::now() - began, std::chrono::seconds(10)) << "an incomplete listener does not wait";
    listening.reset();
    later.reset();
    EXPECT_THAT(switches, ElementsAre(true, false));
}

}  // namespace
}  // namespace norvale::daemon
