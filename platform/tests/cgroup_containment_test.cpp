#include "norvale/platform/cgroup_containment.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {
namespace {

using testing::SpawnedProcess;
using testing::TemporaryFolder;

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

TEST(CellSubjectOf, TakesTheUidThatEndsTheName) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> subject;
    };
    const Case cases[] = {
        {"812-4400-3-uid1001", 1001u},
        {"812-4400-3-uid0", 0u},
        {"812-4400-3", std::nullopt},  // named before cells carried their subject
        {"812-4400-3-uid", std::nullopt},
        {"812-4400-3-uid10x", std::nullopt},
        {"812-4400-3-uid-5", std::nullopt},
        {"812-4400-3-uid4294967296", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cellSubjectOf(c.name), c.subject);
    }
}

// The pids controller handed down to the cells, on a tree of plain files standing in for the
// cgroup folders: the daemon's cgroup ("base"), the leaf it moves into, and the folder of endings.
class CellTaskBoundsTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kSelf = 4242;

    void SetUp() override {
        for (const char* file : {"base/cgroup.controllers", "base/cgroup.subtree_control", "base/cgroup.procs",
                                 "base/norvale-daemon/cgroup.procs", "base/endings/cgroup.subtree_control",
                                 "base/endings/cell/pids.max"}) {
            tree_.write(file, "");
        }
    }
    UniqueFd openFolder(const char* relative) const {
        return UniqueFd(::open((tree_ / relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    std::string read(const char* relative) const { return TemporaryFolder::read(tree_ / relative); }

    TemporaryFolder tree_;
};

TEST_F(CellTaskBoundsTest, TheDaemonMovesIntoItsLeafAndThePidsControllerReachesTheCellsWhereItIsOffered) {
    struct Case {
        const char* what;
        const char* offered;
        bool baseIsTop;
        bool refused;  // the daemon's cgroup will not hand the controller down
        std::expected<bool, std::string> result;
        const char* leafProcs;
        const char* baseProcs;
        const char* subtree;  // what the daemon's cgroup and the folder of endings hand down
    };
    const Case cases[] = {
        {"offered", "cpuset cpu io memory pids\n", false, false, true, "4242", "", "+pids"},
        {"offered at the top, which may hold processes", "pids memory\n", true, false, true, "", "", "+pids"},
        {"on another hierarchy", "hugetlb\n", false, false, false, "", "", ""},
        {"not quite its name", "pidsx\n", false, false, false, "", "", ""},
        {"refused: the daemon goes back", "pids\n", false, true, std::unexpected("bound_failed"), "4242", "4242", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        tree_.write("base/cgroup.controllers", c.offered);
        std::filesystem::remove_all(tree_ / "base/cgroup.subtree_control");
        if (c.refused) {
            std::filesystem::create_directory(tree_ / "base/cgroup.subtree_control");
        } else {
            tree_.write("base/cgroup.subtree_control", "");
        }
        const UniqueFd base = openFolder("base");
        const UniqueFd endings = openFolder("base/endings");

        const auto enabled = enableCellTaskBounds(base.get(), endings.get(), kSelf, c.baseIsTop);

        ASSERT_EQ(enabled.has_value(), c.result.has_value());
        if (enabled) {
            EXPECT_EQ(*enabled, *c.result);
        } else {
            EXPECT_EQ(enabled.error().code, c.result.error());
        }
        EXPECT_EQ(read("base/norvale-daemon/cgroup.procs"), c.leafProcs);
        EXPECT_EQ(read("base/cgroup.procs"), c.baseProcs);
        EXPECT_EQ(read("base/endings/cgroup.subtree_control"), c.subtree);
        if (!c.refused) {
            EXPECT_EQ(read("base/cgroup.subtree_control"), c.subtree);
        }
    }
}

TEST_F(CellTaskBoundsTest, ACellIsBoundedToTheTasksItHoldsPlusTheMargin) {
    struct Case {
        const char* what;
        std::optional<const char*> current;  // none: the cell has no pids controller
        std::expected<bool, std::string> result;
        const char* max;
    };
    const Case cases[] = {
        {"three tasks", "3\n", true, "19"},
        {"none yet", "0\n", true, "16"},
        {"no controller: unbounded", std::nullopt, false, ""},
        {"an unreadable count", "many\n", std::unexpected("bound_failed"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(tree_ / "base/endings/cell/pids.current");
        if (c.current) tree_.write("base/endings/cell/pids.current", *c.current);
        tree_.write("base/endings/cell/pids.max", "");
        const UniqueFd cell = openFolder("base/endings/cell");

        const auto bounded = boundCellTasks(cell.get(), 16);

        ASSERT_EQ(bounded.has_value(), c.result.has_value());
        if (bounded) {
            EXPECT_EQ(*bounded, *c.result);
        } else {
            EXPECT_EQ(bounded.error().code, c.result.error());
        }
        EXPECT_EQ(read("base/endings/cell/pids.max"), c.max);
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
    // Whether the cell's state comes to satisfy `wanted` within a few seconds; it is read every
    // millisecond meanwhile.
    template <typename Wanted>
    static bool comesTo(const ContainmentCell& cell, Wanted wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const auto state = cell.state();
            if (state && wanted(*state)) return true;
            if (!state || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static bool frozen(const CellState& state) { return state.frozen; }
    static bool empty(const CellState& state) { return !state.populated; }

    static constexpr std::uint32_t kSubject = 1001;
    PidfdProcessSignaller signaller_;
    std::unique_ptr<CgroupContainment> containment_;
};

TEST_F(CgroupContainmentTest, AHeldChildIsMovedInFrozenAndKilledAndTheCellIsRemoved) {
    SpawnedProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.awaitProgram("sleep"));
    const auto held = signaller_.hold(child.pid());
    ASSERT_TRUE(held.has_value());
    const auto openBefore = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    auto cell = containment_->newCell(kSubject);
    ASSERT_TRUE(cell.has_value()) << cell.error().message;

    ASSERT_TRUE((*cell)->add(*held).has_value());
    // Between its operations a cell holds no descriptor: an ending's grace keeps only its handles.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}), openBefore);
    EXPECT_THAT((*cell)->members(), ::testing::Optional(::testing::ElementsAre(child.pid())));
    // Bounded where the machine hands the pids controller to the cells, and working on unbounded elsewhere.
    EXPECT_THAT((*cell)->boundTasks(16), ::testing::Optional(containment_->taskBounds().has_value()));
    const auto inCell = cgroupOf(child.pid());
    ASSERT_TRUE(inCell.has_value());
    const auto cellFolder = containment_->folder() / std::filesystem::path(*inCell).filename();
    EXPECT_EQ(findCgroup2Hierarchy()->string() + *inCell, cellFolder.string());
    EXPECT_TRUE(std::filesystem::is_directory(cellFolder));
    const auto before = (*cell)->state();
    ASSERT_TRUE(before.has_value()) << before.error().message;
    EXPECT_TRUE(before->populated);
    EXPECT_FALSE(before->frozen);
    ASSERT_TRUE((*cell)->freeze().has_value());
    EXPECT_TRUE(comesTo(**cell, frozen));
    ASSERT_TRUE((*cell)->killAll().has_value());
    EXPECT_TRUE(comesTo(**cell, empty));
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
        auto cell = containment_->newCell(kSubject);
        ASSERT_TRUE(cell.has_value());
        ASSERT_TRUE((*cell)->add(*heldFirst).has_value());
        ASSERT_TRUE((*cell)->add(*heldSecond).has_value());
        ASSERT_TRUE((*cell)->freeze().has_value());
        ASSERT_TRUE(comesTo(**cell, frozen));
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
    auto cell = containment_->newCell(kSubject);
    ASSERT_TRUE(cell.has_value());

    const auto added = (*cell)->add(*held);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code, "process_gone");
    EXPECT_THAT((*cell)->members(), ::testing::Optional(::testing::IsEmpty()));
}

TEST_F(CgroupContainmentTest, TheCellsOfGoneRunsAreHandedOverWithTheirSubjectAndWhatTheyLetGoOfRunsOnAtTheTop) {
    // A folder of this test's own: another program's taking up of the shared one (a daemon, a test
    // running beside this one) would rightly take the gone run's cells before this test looks.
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
        goneRun = std::to_string(gone.pid()) + "-" + std::to_string(record->startTicks);
    }
    // Its cells: one named with its subject, one named before cells carried it. Each holds a
    // process of root's.
    const std::string withSubject = goneRun + "-0-uid1001";
    const std::string withoutSubject = goneRun + "-1";
    SpawnedProcess first({"/bin/sleep", "30"});
    SpawnedProcess second({"/bin/sleep", "30"});
    ASSERT_TRUE(first.awaitProgram("sleep") && second.awaitProgram("sleep"));
    const std::pair<const std::string*, const SpawnedProcess*> strays[] = {{&withSubject, &first}, {&withoutSubject, &second}};
    for (const auto& [name, stray] : strays) {
        ASSERT_EQ(::mkdir((folder / *name).c_str(), 0755), 0);
        std::ofstream(folder / *name / "cgroup.procs") << stray->pid() << std::flush;
        ASSERT_EQ(findCgroup2Hierarchy()->string() + cgroupOf(stray->pid()).value_or(""), (folder / *name).string());
    }
    auto live = containment_->newCell(kSubject);
    ASSERT_TRUE(live.has_value());
    const auto liveCells = cells();
    for (const auto& name : liveCells) {
        if (name != withSubject && name != withoutSubject) {
            EXPECT_TRUE(name.ends_with("-uid1001")) << name << " carries its subject";
        }
    }

    auto reopened = CgroupContainment::open(*findCgroup2Hierarchy(), folderName);
    ASSERT_TRUE(reopened.has_value());
    auto leftOvers = (*reopened)->takeLeftOvers();

    std::map<std::string, std::optional<std::uint32_t>> taken;
    for (const auto& leftOver : leftOvers) taken[leftOver.name] = leftOver.subjectUid;
    EXPECT_EQ(taken, (std::map<std::string, std::optional<std::uint32_t>>{{withSubject, 1001u}, {withoutSubject, std::nullopt}}))
        << "the cells of live runs stay theirs";
    EXPECT_FALSE(killedBySigkill(first.pid()) || killedBySigkill(second.pid())) << "nothing is ended unjudged";
    // One let go of, the other left in its cell as it goes: both run on at the top.
    const auto held = signaller_.hold(first.pid());
    ASSERT_TRUE(held.has_value());
    for (auto& leftOver : leftOvers) {
        if (leftOver.name == withSubject) {
            ASSERT_TRUE(leftOver.cell->release(*held).has_value());
            EXPECT_EQ(cgroupOf(first.pid()), "/");
        }
    }
    leftOvers.clear();

    EXPECT_EQ(cgroupOf(second.pid()), "/");
    EXPECT_FALSE(signaller_.signal(*held, 0)) << "the one let go of runs on";
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(second.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the one left in its cell runs on";
    for (const auto& name : {withSubject, withoutSubject}) {
        EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
    }
    for (const auto& name : liveCells) {
        if (name != withSubject && name != withoutSubject) {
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
                auto cell = containment_->newCell(kSubject);
                if (cell) made[static_cast<std::size_t>(i)] = std::move(*cell);
            });
        }
    }
    for (const auto& cell : made) EXPECT_NE(cell, nullptr);
}

}  // namespace
}  // namespace norvale::platform
