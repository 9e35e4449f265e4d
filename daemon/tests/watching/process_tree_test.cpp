// The descendants of a process tree, and the tree over the proc file system.

#include "watching/proc_process_tree.hpp"

#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../monitoring/forked_process.hpp"
#include "../monitoring/process_termination_fakes.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeProcessTree;
namespace forked = testing::forked;

struct Walk {
    const char* name;
    std::vector<std::int32_t> roots;
    std::int64_t limit;
    std::vector<std::int32_t> expected;
};

class Descendants : public ::testing::TestWithParam<Walk> {
protected:
    // 1 ─┬─ 2 ── 4 ── 7
    //    └─ 3 ─┬─ 5
    //          └─ 6 ── (1, 2, 0, -3: a loop back and ids that are no processes)
    void SetUp() override {
        for (auto [child, parent] : std::vector<std::pair<int, int>>{{2, 1}, {3, 1}, {4, 2}, {5, 3}, {6, 3}, {7, 4}}) {
            tree_.add(child, 1001, 1000, parent);
        }
        for (const int odd : {1, 2, 0, -3}) tree_.addChildId(6, odd);
    }

    FakeProcessTree tree_;
};

TEST_P(Descendants, AreFoundBreadthFirstAndGivenDeepestFirst) {
    EXPECT_THAT(tree_.descendants(GetParam().roots, GetParam().limit), ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Walks, Descendants,
    ::testing::Values(Walk{"WholeTree", {1}, 4096, {7, 4, 5, 6, 2, 3}},
                      Walk{"LimitStopsAtTheChildThatReachesIt", {1}, 4, {4, 5, 2, 3}},
                      Walk{"LimitOne", {1}, 1, {2}},
                      Walk{"RootsAreNeverTheirOwnDescendants", {1, 3}, 4096, {7, 4, 2, 5, 6}},
                      Walk{"ALeaf", {7}, 4096, {}},
                      Walk{"NoRoots", {}, 4096, {}},
                      Walk{"LimitZero", {1}, 0, {}},
                      Walk{"NegativeLimit", {1}, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcProcessTree, ReadsIdentityAndChildrenFromAProcTreeOfItsOwn) {
    testing::TemporaryDirectory proc;
    proc.write("stat", "cpu 1 2 3\nbtime 1700000000\n");
    const auto process = [&](int pid, int parent, char state, std::uint32_t uid, std::uint64_t ticks) {
        std::string stat = std::to_string(pid) + " (a b) " + state + " " + std::to_string(parent);
        for (int field = 5; field <= 21; ++field) stat += " 0";
        proc.write(std::to_string(pid) + "/stat", stat + " " + std::to_string(ticks) + " 0 0\n");
        proc.write(std::to_string(pid) + "/status", "Name:\ta b\nPPid:\t" + std::to_string(parent) + "\nUid:\t0\t" +
                                                        std::to_string(uid) + "\t0\t0\n");
    };
    process(10, 1, 'S', 1001, 0);
    process(11, 10, 'S', 1001, 250);
    process(12, 10, 'Z', 1001, 300);
    process(13, 11, 'R', 0, 400);
    const ProcProcessTree tree(proc.path());

    const auto ticks = static_cast<std::uint64_t>(platform::ProcProcessTable::clockTicksPerSecond());
    EXPECT_EQ(tree.identity(11), (ProcessIdentity{1001, 1'700'000'000'000'000 + 250 * 1'000'000 / ticks}));
    EXPECT_EQ(tree.identity(12), std::nullopt);  // a zombie has ended
    EXPECT_EQ(tree.identity(99), std::nullopt);
    EXPECT_EQ(tree.identity(0), std::nullopt);
    EXPECT_THAT(tree.children(10), ElementsAre(11));
    EXPECT_THAT(tree.descendants({10}, 4096), ElementsAre(13, 11));
}

TEST(ProcProcessTree, KnowsARealProcessAndItsChildUntilTheyEnd) {
    testing::ForkedProcess target([](int out) {
        if (const pid_t child = ::fork(); child == 0) forked::pauseForever();
        else forked::report(out, child);
        forked::report(out, ::getpid());
        forked::pauseForever();
    });
    const auto child = target.nextReport();
    ASSERT_TRUE(child.has_value());
    ASSERT_EQ(target.nextReport(), target.pid());
    const ProcProcessTree tree;

    const auto identity = tree.identity(target.pid());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->uid, ::geteuid());
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    EXPECT_NEAR(static_cast<double>(identity->startMicros), static_cast<double>(now.count()), 60e6);
    EXPECT_EQ(ProcProcessTree().identity(target.pid()), identity);  // read again, by another reader

    EXPECT_THAT(tree.children(target.pid()), ElementsAre(*child));
    const auto below = tree.descendants({static_cast<std::int32_t>(::getpid())}, 4096);
    const auto at = [&](pid_t pid) { return std::ranges::find(below, pid) - below.begin(); };
    ASSERT_LT(at(*child), static_cast<std::ptrdiff_t>(below.size()));
    EXPECT_LT(at(*child), at(target.pid()));  // deepest first

    target.kill();
    ASSERT_TRUE(target.awaitExit());
    EXPECT_EQ(tree.identity(target.pid()), std::nullopt);  // a zombie now
}

}  // namespace
}  // namespace norvale::daemon
