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

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
        "reaped_descendants": 0, "refused_descendants": 0})"));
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

// Ending the copies of a program: the processes of the subject that run its file, found by one look
// at every process and by every fork heard after it. The kernel's forks come through a connected
// fork follower; each copy killed may fork more as it dies, as the test says.
class EnforcerCopiesFixture : public EnforcerFixture {
protected:
    static constexpr platform::FileIdentity kProgram{8, 42};
    static constexpr platform::FileIdentity kOtherProgram{8, 43};

    EnforcerCopiesFixture() {
        follower_.connect([](bool) {});
        signaller_.onSignal = [this](std::int32_t pid, int signalNumber) {
            if (signalNumber != SIGKILL) return;
            for (const auto& [parent, child] : forksAtKill_[pid]) {
                if (!added_.contains(child)) running(child);
                follower_.forked(parent, child);
            }
            tree_.end(pid);
        };
    }
    // A process of `uid` running `file`.
    void running(std::int32_t pid, std::uint32_t uid = kChild, platform::FileIdentity file = kProgram) {
        tree_.add(pid, uid, 4000 + static_cast<std::uint64_t>(pid));
        tree_.setFile(pid, file);
        added_.insert(pid);
    }
    std::size_t endCopies(ForkFollower* forks, const std::string& subject = "1001") {
        return enforcer(5, forks).endCopies(kProgram, "game", subject, "blocked_now");
    }

    ForkFollower follower_;
    // What is heard forked (parent, child) as a process is killed; a child not in the tree yet is
    // added as the subject's copy.
    std::map<std::int32_t, std::vector<std::pair<std::int32_t, std::int32_t>>> forksAtKill_;
    std::set<std::int32_t> added_;
};

TEST_F(EnforcerCopiesFixture, EveryCopyOfTheSubjectRunningNowIsKilledAndNoOtherProcess) {
    running(600);
    running(601);
    running(602, kChild, kOtherProgram);     // the subject's other program
    running(603, 0);                         // root's copy of the same file
    running(604, 1002);                      // another child's copy
    running(1);                              // init is never signalled
    running(static_cast<std::int32_t>(::getpid()));  // nor the daemon itself

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(endCopies(&follower_), 2U);

    EXPECT_LT(std::chrono::steady_clock::now() - began, PosixProcessEnforcer::copiesLongest)
        << "with nothing forking it returns after the quiet while";
    EXPECT_THAT(signaller_.sent(), ElementsAre(Sent{600, SIGKILL}, Sent{601, SIGKILL}));
    EXPECT_THAT(signaller_.held(), ElementsAre(600, 601)) << "only copies are held";
    const auto payloads = log_.payloads();
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(payloads[0], contracts::coding::Json::parse(R"({"action": "copies_ended", "app_name": "game",
        "grace_period_seconds": 5, "process_id": 0, "reason": "blocked_now", "user_sid": "1001",
        "reaped_descendants": 2, "refused_descendants": 2})"));
}

// A copy lives a millisecond and forks the next: each fork heard after the look is a copy when its
// parent was one, or, of a parent not met yet, when its child runs the program (and then so does
// the parent). A fork of another account's process costs no look at all.
TEST_F(EnforcerCopiesFixture, CopiesForkedAfterTheLookAreKilledAsTheirForksAreHeard) {
    running(600);
    running(700, 0, kOtherProgram);  // root's
    forksAtKill_[600] = {{600, 601}, {700, 701}, {800, 801}};
    forksAtKill_[601] = {{601, 602}};
    signaller_.onHold = [&](std::int32_t pid) {
        if (pid == 801) running(800);  // a copy the look did not meet
    };
    running(701, 0, kOtherProgram);

    EXPECT_EQ(endCopies(&follower_), 5U);

    EXPECT_THAT(signaller_.receivers(SIGKILL), ::testing::UnorderedElementsAre(600, 601, 602, 800, 801));
    EXPECT_THAT(signaller_.held(), ::testing::Not(::testing::Contains(701)));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 5);

    // Alone: root's fork is passed over without reading its child. The look reads each process's
    // owner once and the copy's file; the kill reads the copy again; nothing more is read.
    forksAtKill_.clear();
    running(610);
    running(711, 0, kOtherProgram);
    forksAtKill_[610] = {{700, 711}};
    const int processes = static_cast<int>(tree_.processIds().size());
    const int identitiesBefore = tree_.identityReads();
    const int filesBefore = tree_.fileReads();
    EXPECT_EQ(endCopies(&follower_), 1U);
    EXPECT_EQ(tree_.identityReads() - identitiesBefore, processes + 1);
    EXPECT_EQ(tree_.fileReads() - filesBefore, 2);
}

// Each copy is held before it is read, and read again then: one whose id passed to another
// account's process, or that runs another program by then, is not signalled.
TEST_F(EnforcerCopiesFixture, ACopyThatIsNoLongerOneWhenHeldIsNotSignalled) {
    running(600);
    running(601);
    running(602);
    signaller_.onHold = [&](std::int32_t pid) {
        if (pid == 600) tree_.replace(600, {1002, 9000});
        if (pid == 601) tree_.setFile(601, kOtherProgram);
    };

    EXPECT_EQ(endCopies(&follower_), 1U);

    EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(602));
    EXPECT_EQ(log_.payloads().back().at("reaped_descendants"), 1);
}

// Without the kernel's forks (no follower, or one that hears no events), /proc is looked at every
// interval until a quiet while of looks found no copy.
TEST_F(EnforcerCopiesFixture, WithoutForksHeardCopiesAreLookedForUntilAQuietWhileOfLooks) {
    ForkFollower unheard;  // never connected: no events
    struct Case {
        const char* what;
        ForkFollower* forks;
    };
    for (const Case c : {Case{"no fork follower", nullptr}, Case{"no events heard", &unheard}}) {
        SCOPED_TRACE(c.what);
        sleeper_.sleeps.clear();
        signaller_.forget();
        running(600);
        int looks = 0;
        sleeper_.during = [&] {
            if (++looks == 2) running(610);  // a copy that appears between two looks
        };

        EXPECT_EQ(endCopies(c.forks), 2U);

        EXPECT_THAT(signaller_.receivers(SIGKILL), ElementsAre(600, 610));
        constexpr auto quietLooks = PosixProcessEnforcer::copiesQuietWhile / PosixProcessEnforcer::copiesLookInterval;
        EXPECT_EQ(sleeper_.sleeps.size(), 2 + static_cast<std::size_t>(quietLooks));
        for (const double slept : sleeper_.sleeps) EXPECT_DOUBLE_EQ(slept, 0.05);
    }
}

TEST_F(EnforcerCopiesFixture, ASubjectThatIsNoPersonEndsNothing) {
    running(600, 0);
    running(601, kChild);
    for (const auto& [subject, action] : {std::pair{"0", "refused_system_subject_uid"},
                                          std::pair{"child", "refused_missing_subject_uid"}}) {
        SCOPED_TRACE(subject);
        EXPECT_EQ(endCopies(&follower_, subject), 0U);
        EXPECT_THAT(signaller_.held(), IsEmpty());
        EXPECT_EQ(log_.actions().back(), action);
    }
}

// A grace shared by terminations running at once: each step returns at once after what happens
// meanwhile, and every step's length is added up.
class TogetherGraceSleeper final : public platform::Sleeper {
public:
    std::function<void()> during = [] {};

    bool sleepFor(std::chrono::duration<double> duration, std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            slept_ += duration.count();
        }
        during();
        return true;
    }
    double slept() const {
        std::lock_guard lock(mutex_);
        return slept_;
    }

private:
    mutable std::mutex mutex_;
    double slept_ = 0;
};

TEST(EnforcerTogether, EachGraceEndsWithItsProcessAndOnlyTheStubbornOneIsKilled) {
    FakeProcessTree tree;
    FakeSignaller signaller;
    TogetherGraceSleeper sleeper;
    testing::BlockActionLog log;
    platform::CapturingLogSink logSink;
    PosixProcessEnforcer enforcer({.gracePeriod = std::chrono::duration<double>(5), .firstPersonUid = 1000},
                                  log.writer(),
                                  {.processTree = &tree, .signaller = &signaller, .sleeper = &sleeper,
                                   .logSink = &logSink});
    tree.add(500, kChild);  // closes when asked
    tree.add(501, kChild);  // closes when asked
    tree.add(502, kChild);  // stays
    tree.add(503, 1002);    // another child's: refused
    tree.add(504, kChild);  // its id passes to a process of another user
    // The world changes once all four have been asked to close, whichever grace looks first.
    sleeper.during = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (signaller.receivers(SIGTERM).size() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        tree.end(500);
        tree.end(501);
        tree.replace(504, {1002, 9000});
    };

    const auto results = enforcer.terminateTogether({500, 501, 502, 503, 504}, "game", "1001", "kill");

    EXPECT_THAT(results, ElementsAre(true, true, true, false, true));
    EXPECT_THAT(signaller.receivers(SIGKILL), ElementsAre(502));
    auto asked = signaller.receivers(SIGTERM);
    std::ranges::sort(asked);
    EXPECT_THAT(asked, ElementsAre(500, 501, 502, 504));
    // The stubborn one waited its whole grace; the others no more than a step or two of it, where
    // waiting each whole grace would have added up to four.
    EXPECT_GE(sleeper.slept(), 5.0 - 1e-9);
    EXPECT_LE(sleeper.slept(), 5.0 + 3 * PosixProcessEnforcer::graceCheckInterval.count() / 1000.0 + 1e-9);
    auto actions = log.actions();
    std::ranges::sort(actions);
    EXPECT_THAT(actions, ElementsAre("graceful_close_requested", "graceful_close_requested", "graceful_close_requested",
                                     "graceful_close_requested", "process_already_exited", "process_already_exited",
                                     "process_already_exited", "process_killed", "refused_uid_mismatch"));
}

TEST(EnforcerTogether, NothingToEndGivesNoResults) {
    testing::BlockActionLog log;
    FakeProcessTree tree;
    FakeSignaller signaller;
    TogetherGraceSleeper sleeper;
    PosixProcessEnforcer enforcer({}, log.writer(),
                                  {.processTree = &tree, .signaller = &signaller, .sleeper = &sleeper});
    EXPECT_THAT(enforcer.terminateTogether({}, "game", "1001", "kill"), IsEmpty());
    EXPECT_THAT(signaller.held(), IsEmpty());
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
