#include "monitoring/left_over_cells.hpp"

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process_termination_fakes.hpp"

namespace norvale::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr std::uint32_t kChild = 1001;
constexpr std::uint32_t kOtherChild = 1002;
constexpr std::int32_t kChildsProgram = 500;
constexpr std::int32_t kRootsProgram = 600;  // a set-user-id program a member ran, say
constexpr std::int32_t kOtherChildsProgram = 700;

// Takes up every cell `cells` hands over, each carried step by step on this thread.
void takeUpAll(testing::FakeContainment& cells, MonitorDiagnostics& diagnostics,
               LeftOverCells::Dependencies dependencies) {
    const auto shared = std::make_shared<const LeftOverCells>(diagnostics, 1000, std::move(dependencies));
    for (platform::LeftOverCell& cell : cells.takeLeftOvers()) {
        LeftOverCells::TakeUp takeUp(shared, std::move(cell));
        while (takeUp.step()) {
        }
    }
}

// A run killed in an ending's grace left cells behind; the next start takes them up.
class LeftOverCellsTest : public ::testing::Test {
protected:
    LeftOverCellsTest() {
        tree_.add(kChildsProgram, kChild);
        tree_.add(kRootsProgram, 0);
        tree_.add(kOtherChildsProgram, kOtherChild);
        signaller_.onSignal = [this](std::int32_t pid, int signalNumber) {
            if (signalNumber == SIGKILL) tree_.end(pid);
        };
    }

    void takeUp(LeftOverCells::Registration registration = {}) {
        takeUpAll(cells_, log_.writer(),
                  {.processTree = &tree_,
                   .signaller = &signaller_,
                   .nameOf = [](std::int32_t pid) { return "program-" + std::to_string(pid); },
                   .logSink = &logSink_,
                   .registration = std::move(registration)});
    }
    bool runs(std::int32_t pid) const { return tree_.identity(pid).has_value(); }
    // The processes the records name as ended, with the subject each names.
    std::vector<std::pair<std::int64_t, std::string>> ended() const {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const auto& payload : log_.payloads()) {
            EXPECT_EQ(payload.at("action"), "process_killed");
            EXPECT_EQ(payload.at("reason"), "left_over_cell");
            EXPECT_EQ(payload.at("app_name"), "program-" + std::to_string(payload.at("process_id").get<std::int64_t>()));
            out.emplace_back(payload.at("process_id").get<std::int64_t>(), payload.at("user_sid").get<std::string>());
        }
        return out;
    }

    testing::FakeProcessTree tree_;
    testing::FakeSignaller signaller_;
    testing::FakeContainment cells_{tree_};
    testing::BlockActionLog log_;
    platform::CapturingLogSink logSink_;
};

TEST_F(LeftOverCellsTest, TheSubjectsProcessesAreEndedWithARecordEachAndAnotherOwnersAreLetGoOfRunning) {
    cells_.leaveOver("41-900-0-uid1001", kChild, {kChildsProgram, kRootsProgram, kOtherChildsProgram});

    takeUp();

    EXPECT_THAT(ended(), ElementsAre(std::pair<std::int64_t, std::string>{kChildsProgram, "1001"}));
    EXPECT_FALSE(runs(kChildsProgram));
    EXPECT_TRUE(runs(kRootsProgram) && runs(kOtherChildsProgram)) << "another owner's process runs on";
    EXPECT_THAT(signaller_.receivers(SIGKILL), IsEmpty()) << "nothing is signalled one by one";
    EXPECT_THAT(cells_.journal(), ElementsAre("freeze", "release 600", "release 700", "kill cell", "remove cell"));
    EXPECT_EQ(cells_.cellsLeft(), 0);
}

// Without a subject in its name, a cell ends only what it can attribute: each process of a person
// account as its own owner's. A subject that is no person ends nothing.
TEST_F(LeftOverCellsTest, ACellWhoseNameCarriesNoPersonEndsOnlyWhatItCanAttribute) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> subject;
        std::vector<std::pair<std::int64_t, std::string>> ended;
        std::vector<std::int32_t> runOn;
    };
    const Case cases[] = {
        {"41-900-0", std::nullopt, {{kChildsProgram, "1001"}, {kOtherChildsProgram, "1002"}}, {kRootsProgram}},
        {"41-900-0-uid0", 0u, {}, {kChildsProgram, kRootsProgram, kOtherChildsProgram}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeProcessTree tree;
        tree.add(kChildsProgram, kChild);
        tree.add(kRootsProgram, 0);
        tree.add(kOtherChildsProgram, kOtherChild);
        testing::FakeContainment cells(tree);
        testing::BlockActionLog log;
        cells.leaveOver(c.name, c.subject, {kChildsProgram, kRootsProgram, kOtherChildsProgram});

        takeUpAll(cells, log.writer(),
                  {.processTree = &tree, .signaller = &signaller_, .nameOf = [](std::int32_t) { return ""; },
                   .logSink = &logSink_});

        std::vector<std::pair<std::int64_t, std::string>> ended;
        for (const auto& payload : log.payloads()) {
            ended.emplace_back(payload.at("process_id").get<std::int64_t>(), payload.at("user_sid").get<std::string>());
        }
        EXPECT_THAT(ended, ::testing::UnorderedElementsAreArray(c.ended));
        for (const std::int32_t pid : c.runOn) EXPECT_TRUE(tree.identity(pid)) << pid << " runs on";
        EXPECT_EQ(cells.cellsLeft(), 0);
    }
}

TEST_F(LeftOverCellsTest, ACellThatCannotBeKilledWholeHasTheSubjectsProcessesKilledOneByOne) {
    tree_.add(501, kChild);
    cells_.leaveOver("41-900-0-uid1001", kChild, {kChildsProgram, kRootsProgram, 501});
    cells_.failKill();

    takeUp();

    EXPECT_THAT(signaller_.receivers(SIGKILL), UnorderedElementsAre(kChildsProgram, 501));
    EXPECT_THAT(ended(), UnorderedElementsAre(std::pair<std::int64_t, std::string>{kChildsProgram, "1001"},
                                              std::pair<std::int64_t, std::string>{501, "1001"}));
    EXPECT_TRUE(runs(kRootsProgram));
}

TEST_F(LeftOverCellsTest, AProcessThatCannotLeaveKeepsTheCellFromBeingKilledWhole) {
    // Another owner's process that cannot be held cannot be moved out: a kill of the whole cell
    // would reach it, so the subject's processes are killed one by one.
    signaller_.failHold(kRootsProgram, std::errc::too_many_files_open);
    cells_.leaveOver("41-900-0-uid1001", kChild, {kChildsProgram, kRootsProgram});

    takeUp();

    EXPECT_THAT(cells_.journal(), ::testing::Not(::testing::Contains("kill cell")));
    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(kChildsProgram));
    EXPECT_TRUE(runs(kRootsProgram));
    EXPECT_THAT(ended(), ElementsAre(std::pair<std::int64_t, std::string>{kChildsProgram, "1001"}));
}

// A member whose owner cannot be read (the daemon short of descriptors or memory) is never killed
// with the cell unchecked: it is let go of, held, and judged again once it can be read.
TEST_F(LeftOverCellsTest, AMemberWhoseOwnerCannotBeReadIsLetGoOfAndJudgedAgain) {
    struct Case {
        const char* name;
        bool anothersByThen;  // it ran a set-user-id program meanwhile
        bool killed;
    };
    const Case cases[] = {{"the subject's", false, true}, {"another owner's by then", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeProcessTree tree;
        tree.add(kChildsProgram, kChild);
        tree.add(501, kChild);
        testing::FakeContainment cells(tree);
        testing::FakeSignaller signaller;
        signaller.onSignal = [&](std::int32_t pid, int signalNumber) {
            if (signalNumber == SIGKILL) tree.end(pid);
        };
        testing::BlockActionLog log;
        cells.leaveOver("41-900-0-uid1001", kChild, {kChildsProgram, 501});
        tree.failReads(501, std::errc::too_many_files_open, 2);
        if (c.anothersByThen) {
            signaller.onHold = [&](std::int32_t pid) {
                if (pid == 501) tree.replace(501, {0, 1000});
            };
        }

        takeUpAll(cells, log.writer(),
                  {.processTree = &tree, .signaller = &signaller, .nameOf = [](std::int32_t) { return ""; },
                   .logSink = &logSink_});

        EXPECT_THAT(cells.journal(), ::testing::Contains("release 501"));
        EXPECT_FALSE(tree.identity(kChildsProgram)) << "the cell was killed whole";
        EXPECT_EQ(!tree.identity(501).has_value(), c.killed);
        EXPECT_EQ(signaller.receivers(SIGKILL).size(), c.killed ? 1u : 0u) << "killed through its hold, not with the cell";
        std::vector<std::int64_t> recorded;
        for (const auto& payload : log.payloads()) recorded.push_back(payload.at("process_id").get<std::int64_t>());
        const std::vector<std::int64_t> expected =
            c.killed ? std::vector<std::int64_t>{kChildsProgram, 501} : std::vector<std::int64_t>{kChildsProgram};
        EXPECT_EQ(recorded, expected);
        EXPECT_THAT(logSink_.messages("process-enforcer"),
                    ::testing::Contains(::testing::StartsWith("process 501 in left-over cell 41-900-0-uid1001 cannot be read")));
    }
}

TEST_F(LeftOverCellsTest, WhatIsEndedIsRegisteredUntilItsCellIsOverAndOneUnderWayIsLeftRegisteredToItsEnding) {
    tree_.add(501, kChild);
    cells_.leaveOver("41-900-0-uid1001", kChild, {kChildsProgram, kRootsProgram, 501});
    std::vector<std::string> registry;

    takeUp({.begin =
                [&](std::int32_t pid, std::uint32_t subject) {
                    registry.push_back("begin " + std::to_string(pid) + " " + std::to_string(subject));
                    return pid != 501;  // an ending of it is under way already
                },
            .finish =
                [&](std::int32_t pid, std::uint32_t, bool killed) {
                    registry.push_back("finish " + std::to_string(pid) + (killed ? " killed" : ""));
                    EXPECT_EQ(cells_.cellsLeft(), 0) << "let go of once its cell is over";
                }});

    EXPECT_THAT(registry, ElementsAre("begin 500 1001", "begin 501 1001", "finish 500 killed"));
    EXPECT_FALSE(runs(501)) << "the cell's kill reaches it all the same";
}

}  // namespace
}  // namespace norvale::daemon
