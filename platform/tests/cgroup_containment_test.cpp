#include "norvale/platform/cgroup_containment.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/testing/spawned_process.hpp"

namespace norvale::platform {
namespace {

using testing::SpawnedProcess;

TEST(UnifiedCgroupOf, TakesThePathOfTheUnifiedLineOnly) {
    struct Case {
        const char* text;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"0::/user.slice/user-1001.slice/session-3.scope\n", "/user.slice/user-1001.slice/session-3.scope"},
        {"9:name=systemd:/\n4:memory:/jobs/7\n0::/\n", "/"},
        {"12:pids:/a\n1:name=systemd:/b\n", std::nullopt},
        {"0::relative\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unifiedCgroupOf(c.text), c.path);
    }
}

// Runs only as root on a machine with a cgroup v2 hierarchy; every cell is made in the folder that
// the daemon would use, which runs of other programs may share.
class CgroupContainmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make cgroups";
        if (!findCgroup2Hierarchy()) GTEST_SKIP() << "no cgroup v2 hierarchy";
        auto opened = CgroupContainment::open();
        ASSERT_TRUE(opened.has_value()) << opened.error().code << ": " << opened.error().message;
        containment_ = std::move(*opened);
    }

    static std::optional<std::string> cgroupOf(pid_t pid) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cgroup");
        std::stringstream text;
        text << file.rdbuf();
        return unifiedCgroupOf(text.str());
    }
    // The cells in the folder of endings, by name.
    std::set<std::string> cells() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(containment_->folder())) {
            if (entry.is_directory()) names.insert(entry.path().filename().string());
        }
        return names;
    }
    static bool killedBySigkill(pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid && info.si_code == CLD_KILLED && info.si_status == SIGKILL;
    }
    static std::chrono::steady_clock::time_point soon() {
        return std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }

    PidfdProcessSignaller signaller_;
    std::unique_ptr<CgroupContainment> containment_;
};

TEST_F(CgroupContainmentTest, AHeldChildIsMovedInFrozenAndKilledAndTheCellIsRemoved) {
    SpawnedProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.awaitProgram("sleep"));
    const auto held = signaller_.hold(child.pid());
    ASSERT_TRUE(held.has_value());
    const auto openBefore = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    auto cell = containment_->newCell();
    ASSERT_TRUE(cell.has_value()) << cell.error().message;

    ASSERT_TRUE((*cell)->add(*held).has_value());
    // Between its operations a cell holds no descriptor: an ending's grace keeps only its handles.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}), openBefore);
    EXPECT_THAT((*cell)->members(), ::testing::Optional(::testing::ElementsAre(child.pid())));
    const auto inCell = cgroupOf(child.pid());
    ASSERT_TRUE(inCell.has_value());
    const auto cellFolder = containment_->folder() / std::filesystem::path(*inCell).filename();
    EXPECT_EQ(findCgroup2Hierarchy()->string() + *inCell, cellFolder.string());
    EXPECT_TRUE(std::filesystem::is_directory(cellFolder));
    EXPECT_THAT((*cell)->freeze(soon()), ::testing::Optional(true));
    ASSERT_TRUE((*cell)->killAll().has_value());
    EXPECT_TRUE((*cell)->awaitEmpty(soon()));
    ASSERT_TRUE(child.awaitZombie());
    EXPECT_TRUE(killedBySigkill(child.pid()));
    EXPECT_THAT((*cell)->members(), ::testing::Optional(::testing::IsEmpty()));

    cell->reset();
    EXPECT_FALSE(std::filesystem::exists(cellFolder));
}

TEST_F(CgroupContainmentTest, WhatLivesOnWhenTheCellGoesReturnsWhereItCameFromUnsignalled) {
    SpawnedProcess first({"/bin/sleep", "30"});
    SpawnedProcess second({"/bin/sleep", "30"});
    ASSERT_TRUE(first.awaitProgram("sleep") && second.awaitProgram("sleep"));
    const auto home = cgroupOf(first.pid());
    const auto heldFirst = signaller_.hold(first.pid());
    const auto heldSecond = signaller_.hold(second.pid());
    ASSERT_TRUE(home && heldFirst && heldSecond);
    {
        auto cell = containment_->newCell();
        ASSERT_TRUE(cell.has_value());
        ASSERT_TRUE((*cell)->add(*heldFirst).has_value());
        ASSERT_TRUE((*cell)->add(*heldSecond).has_value());
        ASSERT_THAT((*cell)->freeze(soon()), ::testing::Optional(true));
        ASSERT_TRUE((*cell)->release(*heldSecond).has_value());
        EXPECT_EQ(cgroupOf(second.pid()), home);
        EXPECT_THAT((*cell)->members(), ::testing::Optional(::testing::ElementsAre(first.pid())));
    }
    EXPECT_EQ(cgroupOf(first.pid()), home);
    EXPECT_FALSE(signaller_.signal(*heldFirst, 0));
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(first.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the one left in the cell runs on";
}

TEST_F(CgroupContainmentTest, AProcessThatHasEndedIsNotMoved) {
    SpawnedProcess child({"/bin/true"});
    const auto held = signaller_.hold(child.pid());
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(child.awaitZombie());
    child.reap();
    auto cell = containment_->newCell();
    ASSERT_TRUE(cell.has_value());

    const auto added = (*cell)->add(*held);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code, "process_gone");
    EXPECT_THAT((*cell)->members(), ::testing::Optional(::testing::IsEmpty()));
}

TEST_F(CgroupContainmentTest, OpeningEndsAndRemovesTheCellsOfGoneRunsAndKeepsThoseOfLiveOnes) {
    // A folder of this test's own: any other program's opening of the shared one (a daemon, a test
    // running beside this one) would rightly clear the gone run's cell before this test looks.
    const std::string folderName = "norvale-endings-test-" + std::to_string(::getpid());
    auto own = CgroupContainment::open(*findCgroup2Hierarchy(), folderName);
    ASSERT_TRUE(own.has_value()) << own.error().message;
    containment_ = std::move(*own);
    const auto folder = containment_->folder();
    struct RemovedAtTheEnd {
        std::filesystem::path folder;
        ~RemovedAtTheEnd() { ::rmdir(folder.c_str()); }
    } removed{folder};
    // A run that has gone: a process's id and start, taken while it ran.
    std::string goneRun;
    {
        SpawnedProcess gone({"/bin/sleep", "30"});
        ASSERT_TRUE(gone.awaitProgram("sleep"));
        const auto record = ProcProcessTable().read(gone.pid());
        ASSERT_TRUE(record.has_value());
        goneRun = std::to_string(gone.pid()) + "-" + std::to_string(record->startTicks) + "-0";
    }
    const auto leftOver = containment_->folder() / goneRun;
    ASSERT_EQ(::mkdir(leftOver.c_str(), 0755), 0);
    SpawnedProcess stray({"/bin/sleep", "30"});
    ASSERT_TRUE(stray.awaitProgram("sleep"));
    std::ofstream(leftOver / "cgroup.procs") << stray.pid() << std::flush;
    ASSERT_EQ(findCgroup2Hierarchy()->string() + cgroupOf(stray.pid()).value_or(""), leftOver.string());
    auto live = containment_->newCell();
    ASSERT_TRUE(live.has_value());
    const auto liveCells = cells();

    const auto reopened = CgroupContainment::open(*findCgroup2Hierarchy(), folderName);
    ASSERT_TRUE(reopened.has_value());

    EXPECT_FALSE(std::filesystem::exists(leftOver));
    ASSERT_TRUE(stray.awaitZombie());
    EXPECT_TRUE(killedBySigkill(stray.pid()));
    for (const auto& name : liveCells) {
        if (name != goneRun) {
            EXPECT_TRUE(cells().contains(name)) << name;
        }
    }
}

TEST_F(CgroupContainmentTest, CellsMadeAtOnceHaveNamesOfTheirOwn) {
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<ContainmentCell>> made(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                auto cell = containment_->newCell();
                if (cell) made[static_cast<std::size_t>(i)] = std::move(*cell);
            });
        }
    }
    for (const auto& cell : made) EXPECT_NE(cell, nullptr);
}

}  // namespace
}  // namespace norvale::platform
