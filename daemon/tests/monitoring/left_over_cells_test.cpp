#include "monitoring/left_over_cells.hpp"

#include <csignal>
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

    void takeUp() {
        LeftOverCells::takeUp(cells_, log_.writer(), 1000,
                              {.processTree = &tree_,
                               .signaller = &signaller_,
                               .nameOf = [](std::int32_t pid) { return "program-" + std::to_string(pid); },
                               .logSink = &logSink_});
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

        LeftOverCells::takeUp(cells, log.writer(), 1000,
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

}  // namespace
}  // namespace norvale::daemon
