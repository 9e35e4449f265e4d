// The enforcer against real processes forked by the test. The grace is a sleeper that waits for
// what the test's process does meanwhile (it exits, or starts a child), never for time; only
// processes ended together wait in real time, as their graces end when their processes leave.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forked_process.hpp"
#include "monitoring/posix_process_enforcer.hpp"
#include "norvale/platform/login_defs.hpp"
#include "process_termination_fakes.hpp"

namespace norvale::daemon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ForkedProcess;
namespace forked = testing::forked;

bool isRoot() { return ::geteuid() == 0; }

// The person account the test's processes run as: one made up for the test when root, else ours.
uid_t personUid() { return isRoot() ? 1001 : ::geteuid(); }

bool endedBy(int status, int signalNumber) { return WIFSIGNALED(status) && WTERMSIG(status) == signalNumber; }

// Waits for the polite signal and dies of it.
auto politeProgram(uid_t uid) {
    return [uid](int out) {
        forked::becomeUser(uid);
        forked::report(out, ::getpid());
        forked::pauseForever();
    };
}

// The same, with one child of its own that runs on when its parent has gone.
auto politeParentProgram(uid_t uid) {
    return [uid](int out) {
        forked::becomeUser(uid);
        if (const pid_t child = ::fork(); child == 0) forked::pauseForever();
        else forked::report(out, child);
        forked::report(out, ::getpid());
        forked::pauseForever();
    };
}

auto stubbornProgram(uid_t uid) {
    return [uid](int out) {
        ::signal(SIGTERM, SIG_IGN);
        forked::becomeUser(uid);
        forked::report(out, ::getpid());
        forked::pauseForever();
    };
}

// On the polite signal it starts a child; then it stays, or leaves when `leave`.
auto spawnOnTermProgram(uid_t uid, bool leave) {
    return [uid, leave](int out) {
        forked::becomeUser(uid);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        forked::report(out, ::getpid());
        int received = 0;
        ::sigwait(&term, &received);
        if (const pid_t child = ::fork(); child == 0) forked::pauseForever();
        else forked::report(out, child);
        if (leave) ::_exit(0);
        for (;;) ::sigwait(&term, &received);
    };
}

class RealTermination : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isRoot() && ::geteuid() < platform::firstPersonUid()) {
            GTEST_SKIP() << "needs root or a person account";
        }
    }

    bool terminate(pid_t pid, const std::string& subject, double graceSeconds = 5) {
        PosixProcessEnforcer enforcer(
            {.gracePeriod = std::chrono::duration<double>(graceSeconds), .firstPersonUid = platform::firstPersonUid()},
            log_.writer(), {.sleeper = &sleeper_, .logSink = &logSink_});
        return enforcer.terminate(pid, "game", subject, "blocked_quota_exhausted");
    }

    const std::string subject_ = std::to_string(personUid());
    testing::ScriptedSleeper sleeper_;
    testing::BlockActionLog log_;
    platform::CapturingLogSink logSink_;
};

struct RefusedSubject {
    const char* name;
    const char* userSid;
    const char* action;
};

class RealRefusedSubjects : public RealTermination, public ::testing::WithParamInterface<RefusedSubject> {};

TEST_P(RealRefusedSubjects, LeaveTheProcessRunning) {
    ForkedProcess target(politeProgram(personUid()));
    ASSERT_EQ(target.nextReport(), target.pid());

    EXPECT_FALSE(terminate(target.pid(), GetParam().userSid));

    EXPECT_THAT(log_.actions(), ElementsAre(GetParam().action));
    EXPECT_FALSE(log_.payloads()[0].contains("reaped_descendants"));
    EXPECT_THAT(sleeper_.sleeps, IsEmpty());
    EXPECT_FALSE(target.exited());
}

INSTANTIATE_TEST_SUITE_P(Subjects, RealRefusedSubjects,
                         ::testing::Values(RefusedSubject{"Letters", "child", "refused_missing_subject_uid"},
                                           RefusedSubject{"Empty", "", "refused_missing_subject_uid"},
                                           RefusedSubject{"Root", "0", "refused_system_subject_uid"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealTermination, AGoneProcessGivesFalseAndNoRecord) {
    ForkedProcess gone([](int) {});
    ASSERT_TRUE(gone.awaitExit());
    gone.reap();

    EXPECT_FALSE(terminate(gone.pid(), subject_));
    EXPECT_THAT(log_.payloads(), IsEmpty());
}

TEST_F(RealTermination, APoliteProcessLeavesInTheGraceAndItsChildIsKilledAfterIt) {
    ForkedProcess target(politeParentProgram(personUid()));
    const auto child = target.nextReport();
    ASSERT_TRUE(child.has_value());
    ASSERT_EQ(target.nextReport(), target.pid());
    sleeper_.during = [&] {
        ASSERT_TRUE(target.awaitExit());
        EXPECT_TRUE(target.running(*child));  // the polite signal went to the target alone
    };

    EXPECT_TRUE(terminate(target.pid(), subject_));

    EXPECT_THAT(sleeper_.sleeps, ElementsAre(5.0));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    EXPECT_EQ(log_.payloads()[1].at("reaped_descendants"), 1);
    EXPECT_EQ(log_.payloads()[1].at("refused_descendants"), 0);
    EXPECT_TRUE(endedBy(target.reap(), SIGTERM));
    EXPECT_TRUE(target.awaitEnd(*child));
}

TEST_F(RealTermination, AProcessThatIgnoresThePoliteSignalIsKilled) {
    ForkedProcess target(stubbornProgram(personUid()));
    ASSERT_EQ(target.nextReport(), target.pid());

    EXPECT_TRUE(terminate(target.pid(), subject_));

    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_killed"));
    EXPECT_TRUE(endedBy(target.reap(), SIGKILL));
}

TEST_F(RealTermination, GraceZeroKillsAtOnce) {
    ForkedProcess target(politeProgram(personUid()));
    ASSERT_EQ(target.nextReport(), target.pid());

    EXPECT_TRUE(terminate(target.pid(), subject_, 0));

    EXPECT_THAT(sleeper_.sleeps, IsEmpty());
    EXPECT_THAT(log_.actions(), ElementsAre("process_killed"));
    EXPECT_EQ(log_.payloads()[0].at("grace_period_seconds"), 0);
    EXPECT_TRUE(endedBy(target.reap(), SIGKILL));
}

TEST_F(RealTermination, AChildStartedInTheGraceIsKilledWithAStayingTarget) {
    ForkedProcess target(spawnOnTermProgram(personUid(), false));
    ASSERT_EQ(target.nextReport(), target.pid());
    std::optional<pid_t> late;
    sleeper_.during = [&] { late = target.nextReport(); };

    EXPECT_TRUE(terminate(target.pid(), subject_));

    ASSERT_TRUE(late.has_value());
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_killed"));
    EXPECT_EQ(log_.payloads()[1].at("reaped_descendants"), 1);
    EXPECT_TRUE(target.awaitEnd(*late));
}

TEST_F(RealTermination, AChildStartedInTheGraceOfALeavingTargetIsNotLookedFor) {
    ForkedProcess target(spawnOnTermProgram(personUid(), true));
    ASSERT_EQ(target.nextReport(), target.pid());
    std::optional<pid_t> late;
    sleeper_.during = [&] {
        late = target.nextReport();
        ASSERT_TRUE(target.awaitExit());
    };

    EXPECT_TRUE(terminate(target.pid(), subject_));

    ASSERT_TRUE(late.has_value());
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    EXPECT_EQ(log_.payloads()[1].at("reaped_descendants"), 0);
    EXPECT_TRUE(target.running(*late));
}

// Sleeps for real, and adds up how long it was asked to sleep.
class RealGraceTally final : public platform::Sleeper {
public:
    bool sleepFor(std::chrono::duration<double> duration, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            asked_ += duration.count();
        }
        return real_.sleepFor(duration, std::move(stop));
    }
    double asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    platform::SystemSleeper real_;
    mutable std::mutex mutex_;
    double asked_ = 0;
};

TEST_F(RealTermination, ProcessesEndedTogetherStopWaitingAsTheyLeaveAndTheStubbornOneIsKilled) {
    constexpr double grace = 3;
    std::vector<std::unique_ptr<ForkedProcess>> polite;
    for (int i = 0; i < 3; ++i) {
        polite.push_back(std::make_unique<ForkedProcess>(politeProgram(personUid())));
        ASSERT_EQ(polite.back()->nextReport(), polite.back()->pid());
    }
    ForkedProcess stubborn(stubbornProgram(personUid()));
    ASSERT_EQ(stubborn.nextReport(), stubborn.pid());
    RealGraceTally tally;
    PosixProcessEnforcer enforcer({.gracePeriod = std::chrono::duration<double>(grace),
                                   .firstPersonUid = platform::firstPersonUid()},
                                  log_.writer(), {.sleeper = &tally, .logSink = &logSink_});

    const auto results = enforcer.terminateTogether(
        {polite[0]->pid(), polite[1]->pid(), stubborn.pid(), polite[2]->pid()}, "game", subject_, "kill");

    EXPECT_THAT(results, ElementsAre(true, true, true, true));
    for (const auto& process : polite) EXPECT_TRUE(endedBy(process->reap(), SIGTERM));
    EXPECT_TRUE(endedBy(stubborn.reap(), SIGKILL));
    // The stubborn one waits its grace; the three that left, not one grace between them (a whole
    // grace each would be three more).
    EXPECT_GE(tally.asked(), grace - 1e-6);
    EXPECT_LT(tally.asked(), 2 * grace);
}

TEST_F(RealTermination, AProcessOfAnotherPersonIsRefused) {
    if (!isRoot()) GTEST_SKIP() << "needs root to run a process as another user";
    ForkedProcess target(politeProgram(1001));
    ASSERT_EQ(target.nextReport(), target.pid());

    EXPECT_FALSE(terminate(target.pid(), "1002"));

    EXPECT_THAT(log_.actions(), ElementsAre("refused_uid_mismatch"));
    EXPECT_FALSE(target.exited());
}

TEST_F(RealTermination, ARootOwnedDescendantIsNeverSignalled) {
    if (!isRoot()) GTEST_SKIP() << "needs root to start a root-owned descendant";
    ForkedProcess target([](int out) {
        if (const pid_t child = ::fork(); child == 0) forked::pauseForever();  // stays root's
        else forked::report(out, child);
        forked::becomeUser(1001);
        forked::report(out, ::getpid());
        forked::pauseForever();
    });
    const auto rootChild = target.nextReport();
    ASSERT_TRUE(rootChild.has_value());
    ASSERT_EQ(target.nextReport(), target.pid());

    EXPECT_TRUE(terminate(target.pid(), "1001", 0));

    EXPECT_THAT(log_.actions(), ElementsAre("process_killed"));
    EXPECT_EQ(log_.payloads()[0].at("refused_descendants"), 1);
    EXPECT_EQ(log_.payloads()[0].at("reaped_descendants"), 0);
    EXPECT_TRUE(endedBy(target.reap(), SIGKILL));
    EXPECT_TRUE(target.running(*rootChild));
}

}  // namespace
}  // namespace norvale::daemon
