#include "norvale/platform/proc_children.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::SpawnedProcess;
using testing::TemporaryFolder;

class ProcChildrenFixture : public ::testing::Test {
protected:
    void thread(int pid, int tid, std::optional<std::string_view> children) {
        const fs::path folder = proc_.path() / std::to_string(pid) / "task" / std::to_string(tid);
        fs::create_directories(folder);
        if (children) proc_.write(folder / "children", *children);
    }
    void stat(int pid, std::string_view name, char state, int parent) {
        proc_.write(fs::path(std::to_string(pid)) / "stat",
                    std::to_string(pid) + " (" + std::string(name) + ") " + state + " " + std::to_string(parent) +
                        " 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 250 1000 10\n");
    }

    TemporaryFolder proc_;
    ProcChildren children_{proc_.path()};
};

TEST_F(ProcChildrenFixture, JoinsTheListsOfEveryThreadAndSkipsWhatIsNotAnId) {
    thread(40, 40, "41 42 ");
    thread(40, 43, "44\n");
    thread(40, 45, "");

    auto found = children_.listedChildren(40);
    ASSERT_TRUE(found.has_value());
    std::ranges::sort(*found);  // the order of the thread folders is the file system's
    EXPECT_EQ(*found, (std::vector<std::int32_t>{41, 42, 44}));
}

TEST_F(ProcChildrenFixture, AGoneProcessHasNoChildrenAndAKernelWithoutListsSaysSo) {
    EXPECT_EQ(children_.listedChildren(77), std::vector<std::int32_t>{});
    EXPECT_EQ(children_.listedChildren(0), std::vector<std::int32_t>{});

    thread(50, 50, std::nullopt);
    EXPECT_EQ(children_.listedChildren(50), std::nullopt);
}

TEST_F(ProcChildrenFixture, TheCallingThreadsOwnListTellsWhetherTheKernelKeepsThem) {
    EXPECT_FALSE(children_.kernelListsChildren());
    proc_.write("thread-self/children", "");
    EXPECT_TRUE(children_.kernelListsChildren());
}

TEST_F(ProcChildrenFixture, ReadsParentsFromStatLeavingOutZombiesAndUnreadableLines) {
    stat(10, "a) (b", 'S', 1);
    stat(11, "sh", 'R', 10);
    stat(12, "gone", 'Z', 10);
    stat(13, "dead", 'X', 10);
    stat(14, "sleep", 'S', 11);
    proc_.write("15/stat", "15 (broken");
    proc_.write("self/stat", "1 (init) S 0");

    const auto byParent = children_.childrenByParent();
    ASSERT_TRUE(byParent.contains(10));
    EXPECT_EQ(byParent.at(10), std::vector<std::int32_t>{11});
    EXPECT_EQ(byParent.at(11), std::vector<std::int32_t>{14});
    EXPECT_EQ(byParent.at(1), std::vector<std::int32_t>{10});
    EXPECT_EQ(byParent.size(), 3u);
}

TEST_F(ProcChildrenFixture, ReadsEveryProcessOfATableLongerThanOneReading) {
    // More entries than one reading of the folder returns.
    constexpr int processes = 1000;
    for (int pid = 1000; pid < 1000 + processes; ++pid) stat(pid, "sh", 'S', 1);

    const auto byParent = children_.childrenByParent();
    ASSERT_TRUE(byParent.contains(1));
    EXPECT_EQ(byParent.at(1).size(), static_cast<std::size_t>(processes));
}

TEST(ProcChildrenLive, FindsARealChildOfThisProcess) {
    SpawnedProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.awaitProgram("sleep"));
    const ProcChildren children;

    const auto byParent = children.childrenByParent();
    ASSERT_TRUE(byParent.contains(::getpid()));
    EXPECT_NE(std::ranges::find(byParent.at(::getpid()), child.pid()), byParent.at(::getpid()).end());

    // Kernels without the lists say so; those with them list the child.
    if (const auto listed = children.listedChildren(::getpid())) {
        EXPECT_NE(std::ranges::find(*listed, child.pid()), listed->end());
    }
}

}  // namespace
}  // namespace norvale::platform
