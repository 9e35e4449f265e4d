// The enforcer's decisions over a process tree, a signaller and a grace that the test controls.

#include "monitoring/posix_process_enforcer.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <numeric>
#include <set>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "monitoring/cell_end.hpp"
#include "process_termination_fakes.hpp"

namespace norvale::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeProcessTree;
using testing::FakeSignaller;
using Sent = testing::FakeSignaller::Sent;

constexpr std::int32_t kTarget = 500;
constexpr std::uint32_t kChild = 1001;

class EnforcerFixture : public ::testing::Test {
protected:
    PosixProcessEnforcer& enforcer(double graceSeconds = 5, ForkFollower* forks = nullptr) {
        enforcer_ = std::make_unique<PosixProcessEnforcer>(
            PosixProcessEnforcer::Settings{.gracePeriod = std::chrono::duration<double>(graceSeconds),
                                           .firstPersonUid = 1000},
            log_.writer(),
            PosixProcessEnforcer::Dependencies{.processTree = &tree_,
                                               .signaller = &signaller_,
                                               .sleeper = &sleeper_,
                                               .logSink = &logSink_,
                                               .forks = forks});
        return *enforcer_;
    }

    bool terminate(std::int64_t pid, const std::string& subject = "1001", double graceSeconds = 5) {
        return enforcer(graceSeconds).terminate(pid, "game", subject, "blocked_quota_exhausted");
    }

    std::vector<std::string> loggedErrors() const { return logSink_.messages(PosixProcessEnforcer::logCategory); }

    FakeProcessTree tree_;
    FakeSignaller signaller_;
    testing::ScriptedSleeper sleeper_;
    testing::BlockActionLog log_;
    platform::CapturingLogSink logSink_;
    std::unique_ptr<PosixProcessEnforcer> enforcer_;
};

TEST_F(EnforcerFixture, AProcessThatLeavesInTheGraceIsRecordedAsExitedWithEveryKey) {
    tree_.add(kTarget, kChild);
    sleeper_.during = [&] { tree_.end(kTarget); };

    EXPECT_TRUE(terminate(kTarget, "1001", 2.9));

    EXPECT_THAT(sleeper_.sleeps, ElementsAre(2.9));
    EXPECT_THAT(signaller_.sent(), ElementsAre(Sent{kTarget, SIGTERM}));
    const auto payloads = log_.payloads();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], contracts::coding::Json::parse(R"({"action": "graceful_close_requested", "app_name": "game",
        "grace_period_seconds": 2, "process_id": 500, "reason": "blocked_quota_exhausted", "user_sid": "1001"})"));
    EXPECT_EQ(payloads[1], contracts::coding::Json::parse(R"({"action": "process_already_exited", "app_name": "game",
        "grace_period_seconds": 2, "process_id": 500, "reason": "blocked_quota_exhausted", "user_sid": "1001",
        "reaped_descendants": 0, "refused_descendants": 0, "ended_process_ids": []})"));
}

// Where an ending meets a lack of descriptors, memory or tasks.
enum class ShortAt { hold, read, readAfterGrace };
struct Shortage {
    const char* name;
    ShortAt at;
    std::errc error;
};

class ShortOfResources : public EnforcerFixture, public ::testing::WithParamInterface<Shortage> {};

TEST_P(ShortOfResources, TheEndingWaitsAndTriesAgainAndNeverTakesTheProcessForGone) {
    tree_.add(kTarget, kChild);
    const Shortage shortage = GetParam();
    if (shortage.at == ShortAt::hold) signaller_.failHold(kTarget, shortage.error);
    if (shortage.at == ShortAt::read) tree_.failReads(kTarget, shortage.error, 2);
    sleeper_.during = [&] {
        if (shortage.at == ShortAt::readAfterGrace && sleeper_.sleeps.size() == 1) {
            tree_.failReads(kTarget, shortage.error, 2);
        }
    };

    EXPECT_TRUE(terminate(kTarget));

    const double first = std::chrono::duration<double>(PosixProcessEnforcer::shortageRetryFirst).count();
    const std::vector<double> retries = shortage.at == ShortAt::hold ? std::vector<double>{first}
                                                                      : std::vector<double>{first, 2 * first};
    std::vector<double> expected = shortage.at == ShortAt::readAfterGrace ? std::vector<double>{5.0} : retries;
    if (shortage.at == ShortAt::readAfterGrace) expected.insert(expected.end(), retries.begin(), retries.end());
    else expected.push_back(5.0);
    EXPECT_THAT(sleeper_.sleeps, ::testing::ElementsAreArray(expected));
    EXPECT_THAT(signaller_.sent(), ElementsAre(Sent{kTarget, SIGTERM}, Sent{kTarget, SIGKILL}));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_killed"));
    // Said once, however often it is met.
    ASSERT_EQ(loggedErrors().size(), 1u);
    EXPECT_THAT(loggedErrors()[0], ::testing::HasSubstr("short of descriptors, memory or tasks"));
}

INSTANTIATE_TEST_SUITE_P(
    Shortages, ShortOfResources,
    ::testing::Values(Shortage{"HoldOutOfDescriptors", ShortAt::hold, std::errc::too_many_files_open},
                      Shortage{"HoldOutOfSystemDescriptors", ShortAt::hold, std::errc::too_many_files_open_in_system},
                      Shortage{"ReadOutOfMemory", ShortAt::read, std::errc::not_enough_memory},
                      Shortage{"ReadOutOfTasksAfterTheGrace", ShortAt::readAfterGrace,
                               std::errc::resource_unavailable_try_again},
                      Shortage{"ReadOutOfDescriptorsAfterTheGrace", ShortAt::readAfterGrace,
                               std::errc::too_many_files_open}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnforcerFixture, AnEndingCarriedInStepsWaitsOutItsGraceBetweenThemAndHoldsNoThread) {
    tree_.add(kTarget, kChild);
    auto ending =
        enforcer().ending(kTarget, "game", "1001", "blocked_quota_exhausted", {}, ProcessEnforcer::Grace::whole);

    const auto grace = ending->step();
    ASSERT_TRUE(grace);
    EXPECT_DOUBLE_EQ(grace->count(), 5.0);
    EXPECT_THAT(signaller_.sent(), ElementsAre(Sent{kTarget, SIGTERM}));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested"));
    EXPECT_THAT(sleeper_.sleeps, IsEmpty());  // the caller waits, not the enforcer

    EXPECT_FALSE(ending->step());
    EXPECT_TRUE(ending->result());
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_killed"));
}

struct Reuse {
    const char* name;
    ProcessIdentity newcomer;
};

class ReusedDuringTheGrace : public EnforcerFixture, public ::testing::WithParamInterface<Reuse> {};

TEST_P(ReusedDuringTheGrace, TheNewcomerIsNeverKilled) {
    tree_.add(kTarget, kChild, 1000);
    sleeper_.during = [&] { tree_.replace(kTarget, GetParam().newcomer); };

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGKILL), IsEmpty());
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    ASSERT_EQ(loggedErrors().size(), 1u);
    EXPECT_THAT(loggedErrors()[0], ::testing::StartsWith("forced kill skipped: pid 500 recycled to"));
}

INSTANTIATE_TEST_SUITE_P(Newcomers, ReusedDuringTheGrace,
                         ::testing::Values(Reuse{"SameUserLaterStart", {kChild, 2000}},
                                           Reuse{"AnotherUser", {0, 1000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnforcerFixture, GraceZeroKillsAtOnceWithoutThePoliteSignal) {
    tree_.add(kTarget, kChild);

    EXPECT_TRUE(terminate(kTarget, "1001", 0));

    EXPECT_THAT(sleeper_.sleeps, IsEmpty());
    EXPECT_THAT(signaller_.sent(), ElementsAre(Sent{kTarget, SIGKILL}));
    EXPECT_THAT(log_.actions(), ElementsAre("process_killed"));
    EXPECT_EQ(log_.payloads()[0].at("grace_period_seconds"), 0);
}

TEST_F(EnforcerFixture, AFailedForcedKillIsReportedAsFailed) {
    tree_.add(kTarget, kChild);
    signaller_.failSignal(kTarget, std::errc::operation_not_permitted);

    EXPECT_FALSE(terminate(kTarget));

    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "kill_failed"));
    EXPECT_EQ(log_.payloads()[1].at("reaped_descendants"), 0);
    EXPECT_THAT(loggedErrors(), ElementsAre("forced kill of pid 500 failed: Operation not permitted"));
}

TEST_F(EnforcerFixture, DescendantsAreKilledDeepestFirstAndNeverAskedPolitely) {
    tree_.add(kTarget, kChild);
    tree_.add(600, kChild, 1000, kTarget);
    tree_.add(601, kChild, 1000, kTarget);
    tree_.add(700, kChild, 1000, 600);

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGTERM), ElementsAre(kTarget));
    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(kTarget, 700, 600, 601));
    EXPECT_EQ(log_.payloads()[1].at("reaped_descendants"), 3);
    EXPECT_EQ(log_.payloads()[1].at("ended_process_ids"), contracts::coding::Json::parse("[700, 600, 601]"));
}

TEST_F(EnforcerFixture, TwoFailedDescendantKillsAreBothReportedAndAGoneOneIsNot) {
    tree_.add(kTarget, kChild);
    tree_.add(11, kChild, 1000, kTarget);
    tree_.add(12, kChild, 1000, kTarget);
    tree_.add(13, kChild, 1000, kTarget);
    signaller_.failSignal(11, std::errc::operation_not_permitted);
    signaller_.failSignal(12, std::errc::operation_not_permitted);
    signaller_.failSignal(13, std::errc::no_such_process);  // it ended just before the kill

    EXPECT_TRUE(terminate(kTarget));

    const auto final = log_.payloads().back();
    EXPECT_EQ(final.at("action"), "process_killed");
    EXPECT_EQ(final.at("reaped_descendants"), 0);
    EXPECT_EQ(final.at("refused_descendants"), 0);
    EXPECT_EQ(final.at("kill_error"), "pid 11: Operation not permitted; pid 12: Operation not permitted");
}

TEST_F(EnforcerFixture, DescendantsOfAnotherUserOrRecycledInTheGraceAreRefusedAndNeverSignalled) {
    tree_.add(kTarget, kChild);
    tree_.add(20, 0, 1000, kTarget);       // root's, from the start
    tree_.add(21, kChild, 1000, kTarget);  // recycled during the grace
    tree_.add(22, kChild, 1000, kTarget);  // ends during the grace
    sleeper_.during = [&] {
        tree_.replace(21, {kChild, 5000});
        tree_.end(22);
    };

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(kTarget));
    const auto final = log_.payloads().back();
    EXPECT_EQ(final.at("reaped_descendants"), 0);
    EXPECT_EQ(final.at("refused_descendants"), 2);
    EXPECT_FALSE(final.contains("kill_error"));
    EXPECT_THAT(loggedErrors(),
                ElementsAre("descendant 20 of the terminated tree is owned by uid 0, expected 1001: not signalled",
                            "descendant pid 21 was recycled to another process during the grace: not signalled"));
}

TEST_F(EnforcerFixture, DescendantsStartedInTheGraceAreCapturedJustBeforeTheForcedKill) {
    tree_.add(kTarget, kChild);
    tree_.add(30, kChild, 1000, kTarget);
    sleeper_.during = [&] {
        tree_.add(31, kChild, 2000, kTarget);
        tree_.add(32, kChild, 2000, 30);
    };

    EXPECT_TRUE(terminate(kTarget));

    // The late ones first (below the target and below the live captured ones), then the earlier.
    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(kTarget, 31, 32, 30));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 3);
}

TEST_F(EnforcerFixture, DescendantsStartedInTheGraceAreEndedAlsoOnceTheTargetHasLeft) {
    tree_.add(kTarget, kChild);
    tree_.add(30, kChild, 1000, kTarget);
    sleeper_.during = [&] {
        tree_.add(31, kChild, 2000, 30);
        tree_.end(kTarget);
    };

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(31, 30));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 2);
}

// The tree's forks as the kernel's events report them: each process killed forks what the test
// says as it dies (reported before its end, as the kernel does), and its end is reported.
class EnforcerForkFixture : public EnforcerFixture {
protected:
    EnforcerForkFixture() {
        follower_.connect([this](bool pass) { switches_.push_back(pass); });
        signaller_.onSignal = [this](std::int32_t pid, int signalNumber) {
            if (signalNumber != SIGKILL) return;
            for (const std::int32_t child : forksAtKill_[pid]) fork(pid, child);
            die(pid);
        };
    }
    // `parent` forks `child`, which its parent's end leaves to init.
    void fork(std::int32_t parent, std::int32_t child) {
        tree_.add(child, kChild, 3000 + static_cast<std::uint64_t>(child), 1);
        follower_.forked(parent, child);
    }
    void die(std::int32_t pid) {
        tree_.end(pid);
        follower_.ended(pid);
    }
    bool terminate(std::int64_t pid, double graceSeconds = 5) {
        return enforcer(graceSeconds, &follower_).terminate(pid, "game", "1001", "blocked_quota_exhausted");
    }

    ForkFollower follower_;
    std::vector<bool> switches_;
    std::map<std::int32_t, std::vector<std::int32_t>> forksAtKill_;
};

TEST_F(EnforcerForkFixture, AProcessThatForksOnThePoliteSignalAndLeavesIsEndedWithEveryCopy) {
    tree_.add(kTarget, kChild);
    sleeper_.during = [&] {
        fork(kTarget, 40);
        fork(40, 41);
        die(kTarget);
    };

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGTERM), ElementsAre(kTarget));
    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(40, 41));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 2);
    EXPECT_EQ(log_.payloads().back().at("ended_process_ids"), contracts::coding::Json::parse("[40, 41]"));
    EXPECT_THAT(switches_, ElementsAre(true, false)) << "forks are heard only while the tree is followed";
}

TEST_F(EnforcerForkFixture, WhatForksAsItIsKilledIsKilledUntilEveryMemberIsHeardEnded) {
    tree_.add(kTarget, kChild);
    forksAtKill_[kTarget] = {50};
    forksAtKill_[50] = {51, 52};

    EXPECT_TRUE(terminate(kTarget, 0));

    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(kTarget, 50, 51, 52));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 3);
}

TEST_F(EnforcerForkFixture, AForkOfAnotherUserIsRefusedAndAForeignForkIsNoMember) {
    tree_.add(kTarget, kChild);
    sleeper_.during = [&] {
        tree_.add(60, 0, 3000, 1);
        follower_.forked(kTarget, 60);  // it ran a program that made it root's
        fork(7, 61);                    // another process's
        die(kTarget);
    };

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGKILL), IsEmpty());
    EXPECT_EQ(log_.payloads().back().at("refused_descendants"), 1);
}

TEST_F(EnforcerFixture, AnEndAtOnceHasNoGraceAndNoPoliteSignal) {
    tree_.add(kTarget, kChild);
    EXPECT_TRUE(enforcer().terminateAtOnce(kTarget, "game", "1001", "blocked_user_writable_path"));
    EXPECT_THAT(sleeper_.sleeps, IsEmpty());
    EXPECT_THAT(signaller_.sent(), ElementsAre(Sent{kTarget, SIGKILL}));
    EXPECT_THAT(log_.actions(), ElementsAre("process_killed"));
}

TEST_F(EnforcerFixture, EachCaptureFindsAtMostTheLimit) {
    // Above the kernel's largest pid (2^22), so no fake descendant can be this test's own process,
    // which the enforcer never signals.
    constexpr std::int32_t first = 10'000'000;
    tree_.add(kTarget, kChild);
    for (std::int32_t pid = first; pid < first + 5'000; ++pid) tree_.add(pid, kChild, 1000, kTarget);

    sleeper_.during = [&] { tree_.end(kTarget); };
    EXPECT_TRUE(terminate(kTarget));
    const auto killed = signaller_.receivers(SIGKILL);
    ASSERT_EQ(killed.size(), 4096u);
    EXPECT_EQ(killed.front(), first);
    EXPECT_EQ(killed.back(), first + 4095);
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 4096);

    // The forced path captures again just before the kill and finds the rest.
    signaller_.forget();
    tree_.add(kTarget, kChild);
    EXPECT_TRUE(terminate(kTarget, "1001", 0));
    EXPECT_EQ(signaller_.receivers(SIGKILL).size(), 1u + 5000u);
}

TEST_F(EnforcerFixture, ADescendantThatCouldNotBeHeldWhenCapturedIsHeldAtTheKill) {
    tree_.add(kTarget, kChild);
    tree_.add(40, kChild, 1000, kTarget);
    signaller_.failHold(40, std::errc::too_many_files_open);

    EXPECT_TRUE(terminate(kTarget, "1001", 0));

    EXPECT_THAT(signaller_.held(), ElementsAre(kTarget, 40, 40));
    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(kTarget, 40));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 1);
}

struct Subject {
    const char* name;
    const char* userSid;
    const char* action;
};

class RefusedSubjects : public EnforcerFixture, public ::testing::WithParamInterface<Subject> {};

TEST_P(RefusedSubjects, AreRecordedWithoutDescendantKeysAndNothingIsSignalled) {
    tree_.add(kTarget, 0);
    tree_.add(600, 0, 1000, kTarget);

    EXPECT_FALSE(terminate(kTarget, GetParam().userSid));

    EXPECT_THAT(signaller_.held(), IsEmpty());
    EXPECT_THAT(sleeper_.sleeps, IsEmpty());
    const auto payloads = log_.payloads();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].at("action"), GetParam().action);
    EXPECT_EQ(payloads[0].at("user_sid"), GetParam().userSid);
    EXPECT_EQ(payloads[0].at("grace_period_seconds"), 5);
    EXPECT_FALSE(payloads[0].contains("reaped_descendants"));
    EXPECT_FALSE(payloads[0].contains("refused_descendants"));
    EXPECT_FALSE(payloads[0].contains("kill_error"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedSubjects,
    ::testing::Values(Subject{"Letters", "abc", "refused_missing_subject_uid"},
                      Subject{"Empty", "", "refused_missing_subject_uid"},
                      Subject{"Negative", "-1001", "refused_missing_subject_uid"},
                      Subject{"Signed", "+1001", "refused_missing_subject_uid"},
                      Subject{"Spaced", " 1001", "refused_missing_subject_uid"},
                      Subject{"Trailing", "1001x", "refused_missing_subject_uid"},
                      Subject{"TooLarge", "4294967296", "refused_missing_subject_uid"},
                      Subject{"Root", "0", "refused_system_subject_uid"},
                      Subject{"SystemAccount", "999", "refused_system_subject_uid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnforcerFixture, AProcessOfAnotherUserIsRefused) {
    tree_.add(kTarget, 1002);

    EXPECT_FALSE(terminate(kTarget, "1001"));

    EXPECT_THAT(signaller_.sent(), IsEmpty());
    EXPECT_THAT(log_.actions(), ElementsAre("refused_uid_mismatch"));
    EXPECT_THAT(loggedErrors(), ElementsAre("terminate refused: pid 500 owned by uid 1002, expected 1001"));
}

TEST_F(EnforcerFixture, AGoneProcessGivesFalseAndNoRecord) {
    EXPECT_FALSE(terminate(kTarget));

    signaller_.failHold(kTarget, std::errc::no_such_process);
    tree_.add(kTarget, kChild);  // only the id's newcomer is left to read
    EXPECT_FALSE(terminate(kTarget));

    EXPECT_THAT(signaller_.sent(), IsEmpty());
    EXPECT_THAT(log_.payloads(), IsEmpty());
}

TEST_F(EnforcerFixture, InitGroupsAndTheDaemonItselfAreNeverSignalled) {
    const std::int64_t own = ::getpid();
    for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{-500}, own,
                                   std::int64_t{1} << 32}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(enforcer().terminate(pid, "game", "1001", "blocked"));
    }
    EXPECT_THAT(signaller_.held(), IsEmpty());
    EXPECT_THAT(log_.payloads(), IsEmpty());

    // Nor as descendants, whatever the tree says.
    tree_.add(kTarget, kChild);
    tree_.add(static_cast<std::int32_t>(own), kChild, 1000, kTarget);
    tree_.addChildId(kTarget, 1);
    EXPECT_TRUE(terminate(kTarget, "1001", 0));
    EXPECT_THAT(signaller_.held(), ElementsAre(kTarget));
    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(kTarget));
    EXPECT_EQ(log_.payloads().back().at("refused_descendants"), 2);
}

// Endings in cells: every step on a cell and every signal goes to one journal, in order.
class EnforcerCellFixture : public EnforcerFixture {
protected:
    EnforcerCellFixture() {
        signaller_.onSignal = [this](std::int32_t pid, int signalNumber) {
            cells_.note((signalNumber == SIGKILL ? "SIGKILL " : "SIGTERM ") + std::to_string(pid));
            if (signalNumber == SIGKILL) tree_.end(pid);
        };
    }
    bool terminate(std::int64_t pid, std::vector<std::int64_t> lineage = {}, double graceSeconds = 5,
                   ForkFollower* forks = nullptr) {
        enforcer_ = std::make_unique<PosixProcessEnforcer>(
            PosixProcessEnforcer::Settings{.gracePeriod = std::chrono::duration<double>(graceSeconds),
                                           .firstPersonUid = 1000},
            log_.writer(),
            PosixProcessEnforcer::Dependencies{.processTree = &tree_,
                                               .signaller = &signaller_,
                                               .sleeper = &sleeper_,
                                               .logSink = &logSink_,
                                               .forks = forks,
                                               .containment = &cells_});
        return enforcer_->terminate(pid, "game", "1001", "blocked_quota_exhausted", lineage);
    }
    std::vector<std::int64_t> endedIds() const {
        auto ids = log_.payloads().back().at("ended_process_ids").get<std::vector<std::int64_t>>();
        std::ranges::sort(ids);
        return ids;
    }

    testing::FakeContainment cells_{tree_};
};

TEST_F(EnforcerCellFixture, TheTargetGoesInFirstItsTreeAndLineageJoinTheFrozenCellAndTheCellIsKilledWhole) {
    tree_.add(kTarget, kChild);
    tree_.add(600, kChild, 1000, kTarget);
    tree_.add(700, kChild, 1000, 600);
    tree_.add(800, kChild);  // the lineage: not below the target
    tree_.add(801, kChild, 1000, 800);
    // In the grace a member forks with another parent named (clone(CLONE_PARENT)), out of the tree.
    sleeper_.during = [&] { cells_.forkInside(700, 900, kChild); };

    EXPECT_TRUE(terminate(kTarget, {800}));

    EXPECT_THAT(cells_.journal(),
                ElementsAre("new cell", "add 500", "freeze", "add 700", "add 600", "add 801", "add 800", "bound +16",
                            "thaw", "SIGTERM 500", "freeze", "SIGKILL 500", "kill cell", "remove cell"));
    EXPECT_THAT(cells_.subjects(), ElementsAre(kChild)) << "the cell's name carries whose ending it is";
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_killed"));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 5);
    EXPECT_EQ(log_.payloads().back().at("refused_descendants"), 0);
    EXPECT_THAT(endedIds(), ElementsAre(600, 700, 800, 801, 900));
    for (const std::int32_t pid : {kTarget, 600, 700, 800, 801, 900}) EXPECT_FALSE(tree_.identity(pid)) << pid;
}

TEST_F(EnforcerCellFixture, AProcessOfAnotherOwnerIsNeverMovedAndOneThatBecameAnothersInTheCellIsLetGo) {
    tree_.add(kTarget, kChild);
    tree_.add(600, 0, 1000, kTarget);  // root's below the target
    tree_.add(802, 1002);              // another child's, named as lineage
    tree_.add(601, kChild, 1000, kTarget);
    // 601 forks 901, which runs a program that makes it root's.
    sleeper_.during = [&] {
        cells_.forkInside(601, 901, kChild);
        tree_.replace(901, {0, 7901});
    };

    EXPECT_TRUE(terminate(kTarget, {802}));

    const auto journal = cells_.journal();
    for (const char* line : {"add 600", "add 802", "add 901"}) EXPECT_THAT(journal, ::testing::Not(::testing::Contains(line)));
    EXPECT_THAT(journal, ::testing::Contains("release 901"));
    EXPECT_TRUE(tree_.identity(600) && tree_.identity(802) && tree_.identity(901));
    for (const std::int32_t pid : {600, 802, 901}) {
        EXPECT_THAT(signaller_.receivers(SIGKILL), ::testing::Not(::testing::Contains(pid)));
    }
    EXPECT_EQ(log_.payloads().back().at("refused_descendants"), 3);
    EXPECT_THAT(endedIds(), ElementsAre(601));
}

TEST_F(EnforcerCellFixture, AFormerTargetLeavesWhatItForkedInTheCellToBeKilled) {
    tree_.add(kTarget, kChild);
    sleeper_.during = [&] {
        cells_.forkInside(kTarget, 900, kChild);
        cells_.forkInside(900, 901, kChild);
        tree_.end(kTarget);
    };

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGKILL), IsEmpty()) << "the target's id is never killed once it has left";
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    EXPECT_THAT(endedIds(), ElementsAre(900, 901));
    EXPECT_EQ(cells_.cellsLeft(), 0);
}

TEST_F(EnforcerCellFixture, AGoneTargetLeavesItsLineageToBeEndedAtOnce) {
    tree_.add(800, kChild);
    tree_.add(801, kChild, 1000, 800);
    for (const bool withCells : {true, false}) {
        SCOPED_TRACE(withCells ? "in a cell" : "without cells");
        if (!withCells) {
            cells_.refuseCells();
            tree_.add(800, kChild, 2000);
            tree_.add(801, kChild, 2000, 800);
        }

        EXPECT_FALSE(terminate(kTarget, {800}));

        EXPECT_THAT(signaller_.receivers(SIGTERM), IsEmpty());
        EXPECT_EQ(log_.actions().back(), "process_already_exited");
        EXPECT_THAT(endedIds(), ElementsAre(800, 801));
        EXPECT_FALSE(tree_.identity(800) || tree_.identity(801));
    }
    EXPECT_FALSE(terminate(kTarget)) << "with no lineage a gone target leaves nothing to do";
    EXPECT_EQ(log_.actions().size(), 2u);
}

// Whether the cell is seen frozen once the target is in it.
class FrozenSeen : public EnforcerCellFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(FrozenSeen, ATargetSeenFrozenInItsCellIsLookedAtOnceAndOneNotSeenFrozenUntilItsForksAreIn) {
    const bool frozenSeen = GetParam();
    tree_.add(kTarget, kChild);
    tree_.add(600, kChild, 1000, kTarget);
    if (!frozenSeen) {
        cells_.freezeUnconfirmed();
        // Not frozen, the target forks once its children have been read.
        tree_.afterChildrenRead = [&, forked = false](std::int32_t pid) mutable {
            if (pid != kTarget || std::exchange(forked, true)) return;
            tree_.add(601, kChild, 1000, kTarget);
        };
    }

    EXPECT_TRUE(terminate(kTarget, {}, 0));

    if (frozenSeen) {
        EXPECT_EQ(tree_.childrenReads(kTarget), 1) << "a frozen target has no children it had not";
        EXPECT_THAT(endedIds(), ElementsAre(600));
    } else {
        EXPECT_GT(tree_.childrenReads(kTarget), 1);
        EXPECT_THAT(endedIds(), ElementsAre(600, 601));
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, FrozenSeen, ::testing::Bool());

TEST_F(EnforcerCellFixture, ATargetBelowItsLineageIsNeverCapturedAsADescendant) {
    tree_.add(400, kChild);
    tree_.add(kTarget, kChild, 1000, 400);
    tree_.add(600, kChild, 1000, kTarget);

    EXPECT_TRUE(terminate(kTarget, {400}));

    EXPECT_EQ(std::ranges::count(cells_.journal(), std::string("add 500")), 1);
    EXPECT_THAT(endedIds(), ElementsAre(400, 600));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 2);
}

TEST_F(EnforcerCellFixture, AnEndAtOnceStaysFrozenFromTheMovesToTheKill) {
    tree_.add(kTarget, kChild);
    tree_.add(600, kChild, 1000, kTarget);

    EXPECT_TRUE(terminate(kTarget, {}, 0));

    EXPECT_THAT(cells_.journal(), ElementsAre("new cell", "add 500", "freeze", "add 600", "bound +16", "freeze",
                                              "SIGKILL 500", "kill cell", "remove cell"));
    EXPECT_THAT(endedIds(), ElementsAre(600));
}

// A cell that never freezes (a thread of the target waits on a file system that never answers) holds
// the ending up no longer than its patience, each time it is to freeze: the caller carries short
// waits between readings of the cell, which add up to the patience; then the ending goes on to its
// polite signal and its kill.
TEST_F(EnforcerCellFixture, ACellThatNeverFreezesHoldsTheEndingUpOnlyItsPatienceEachTime) {
    tree_.add(kTarget, kChild);
    tree_.add(600, kChild, 1000, kTarget);
    cells_.freezeUnconfirmed();

    EXPECT_TRUE(terminate(kTarget));

    const auto& sleeps = sleeper_.sleeps;
    const auto grace = std::ranges::find(sleeps, 5.0);
    ASSERT_NE(grace, sleeps.end());
    const double patience = std::chrono::duration<double>(CellEnd::patience).count();
    EXPECT_NEAR(std::accumulate(sleeps.begin(), grace, 0.0), patience, 1e-6) << "before the polite signal";
    EXPECT_NEAR(std::accumulate(grace + 1, sleeps.end(), 0.0), patience, 1e-6) << "before the kill";
    EXPECT_LT(sleeps.front(), 1e-4) << "the first look comes after tens of microseconds";
    EXPECT_LE(*std::max_element(grace + 1, sleeps.end()), 0.004 + 1e-9);
    EXPECT_THAT(signaller_.sent(), ElementsAre(Sent{kTarget, SIGTERM}, Sent{kTarget, SIGKILL}));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_killed"));
    EXPECT_THAT(endedIds(), ElementsAre(600));
    EXPECT_EQ(std::ranges::count(loggedErrors(), "the ending's cell is not frozen a while after it was asked to"), 2);
}

// A process in the cell whose owner cannot be read at the end (the daemon short of memory) is never
// killed unchecked with the cell: it is let go of, held, and killed through its hold once its owner
// has been read.
TEST_F(EnforcerCellFixture, AMemberWhoseOwnerCannotBeReadAtTheEndIsLetGoOfAndKilledOnceRead) {
    tree_.add(kTarget, kChild);
    tree_.add(600, kChild, 1000, kTarget);
    sleeper_.during = [&, inGrace = true]() mutable {
        if (std::exchange(inGrace, false)) tree_.failReads(600, std::errc::not_enough_memory, 1);
    };

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(cells_.journal(), ElementsAre("new cell", "add 500", "freeze", "add 600", "bound +16", "thaw",
                                              "SIGTERM 500", "freeze", "release 600", "SIGKILL 500", "kill cell",
                                              "SIGKILL 600", "remove cell"));
    EXPECT_THAT(endedIds(), ElementsAre(600));
    EXPECT_FALSE(tree_.identity(600));
}

TEST_F(EnforcerCellFixture, ACellThatCannotBeKilledWholeHasItsProcessesKilledOneByOne) {
    tree_.add(kTarget, kChild);
    tree_.add(600, kChild, 1000, kTarget);
    sleeper_.during = [&] { cells_.forkInside(600, 900, kChild); };
    cells_.failKill();

    EXPECT_TRUE(terminate(kTarget));

    EXPECT_THAT(signaller_.receivers(SIGKILL), ::testing::UnorderedElementsAre(kTarget, 600, 900));
    EXPECT_THAT(endedIds(), ElementsAre(600, 900));
}

// Without cells (none can be made, or a move is refused, as in a container that forbids it), the
// ending follows the forks it hears: the tree and the lineage are killed one by one.
TEST_F(EnforcerCellFixture, WithoutACellTheForksHeardAreEndedAndNothingStaysInACell) {
    enum class Why { noCell, targetRefused, descendantRefused };
    for (const Why why : {Why::noCell, Why::targetRefused, Why::descendantRefused}) {
        SCOPED_TRACE(static_cast<int>(why));
        testing::FakeProcessTree tree;
        ForkFollower follower;
        follower.connect([](bool) {});
        testing::FakeContainment cells(tree);
        if (why == Why::noCell) cells.refuseCells();
        if (why == Why::targetRefused) cells.refuseMoves(kTarget);
        if (why == Why::descendantRefused) cells.refuseMoves(600);
        tree.add(kTarget, kChild);
        tree.add(600, kChild, 1000, kTarget);
        tree.add(800, kChild);
        signaller_.forget();
        signaller_.onSignal = [&](std::int32_t pid, int signalNumber) {
            if (signalNumber != SIGKILL) return;
            tree.end(pid);
            follower.ended(pid);
        };
        sleeper_.during = [&] {
            tree.add(40, kChild, 3000, 1);
            follower.forked(600, 40);  // heard: a member's fork
            tree.add(41, kChild, 3000, 1);  // not heard, and no member's child: out of reach
        };
        PosixProcessEnforcer enforcer({.gracePeriod = std::chrono::duration<double>(5), .firstPersonUid = 1000},
                                      log_.writer(),
                                      {.processTree = &tree, .signaller = &signaller_, .sleeper = &sleeper_,
                                       .logSink = &logSink_, .forks = &follower, .containment = &cells});

        EXPECT_TRUE(enforcer.terminate(kTarget, "game", "1001", "blocked_quota_exhausted", {800}));

        EXPECT_THAT(signaller_.receivers(SIGTERM), ElementsAre(kTarget));
        EXPECT_THAT(signaller_.receivers(SIGKILL), ::testing::UnorderedElementsAre(kTarget, 600, 800, 40));
        EXPECT_THAT(cells.journal(), ::testing::Not(::testing::Contains("kill cell")));
        EXPECT_EQ(cells.cellsLeft(), 0);
        EXPECT_TRUE(tree.identity(41));
    }
}

// A grace that ends with its process (an app's processes ended together): carried step by step, it
// waits no longer than the process stays, and the whole grace for one that stays.
TEST_F(EnforcerFixture, AGraceUntilEndedEndsWithItsProcess) {
    enum class After { closes, staysOn, idTakenByAnother };
    struct Case {
        const char* name;
        After after;
        bool killed;
        const char* lastAction;
    };
    const Case cases[] = {
        {"closes when asked", After::closes, false, "process_already_exited"},
        {"stays on", After::staysOn, true, "process_killed"},
        {"its id passes to another user's", After::idTakenByAnother, false, "process_already_exited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree_.add(kTarget, kChild, 1000);
        signaller_.forget();
        auto ending = enforcer().ending(kTarget, "game", "1001", "kill", {}, ProcessEnforcer::Grace::untilEnded);

        double waited = 0;
        int steps = 0;
        while (const auto wait = ending->step()) {
            waited += wait->count();
            if (++steps == 2 && c.after == After::closes) tree_.end(kTarget);
            if (steps == 2 && c.after == After::idTakenByAnother) tree_.replace(kTarget, {1002, 9000});
        }

        EXPECT_TRUE(ending->result());
        EXPECT_EQ(signaller_.receivers(SIGKILL) == std::vector<std::int32_t>{kTarget}, c.killed);
        EXPECT_EQ(log_.actions().back(), c.lastAction);
        const double checkInterval = PosixProcessEnforcer::graceCheckInterval.count() / 1000.0;
        if (c.killed) {
            EXPECT_NEAR(waited, 5.0, 1e-9);
        } else {
            EXPECT_NEAR(waited, 2 * checkInterval, 1e-9) << "it stopped waiting once its process had ended";
        }
    }
}

TEST(EnforcerSettings, TakeTheGraceFromTheSettingsAndNeverBelowZero) {
    MonitoringOptions options;
    EXPECT_EQ(PosixProcessEnforcer::settingsFrom(options).gracePeriod.count(), 5.0);
    options.gracefulCloseSeconds = -3;
    EXPECT_EQ(PosixProcessEnforcer::settingsFrom(options).gracePeriod.count(), 0.0);

    testing::BlockActionLog log;
    const PosixProcessEnforcer negative({.gracePeriod = std::chrono::duration<double>(-2.5)}, log.writer());
    EXPECT_EQ(negative.gracePeriod().count(), 0.0);
}

}  // namespace
}  // namespace norvale::daemon
