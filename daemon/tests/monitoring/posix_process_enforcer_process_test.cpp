// The enforcer against real processes forked by the test. The grace is a sleeper that waits for
// what the test's process does meanwhile (it exits, or starts a child), never for time; only
// processes ended together wait in real time, as their graces end when their processes leave.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forked_process.hpp"
#include "watching/event_process_lifecycle_watcher.hpp"
#include "monitoring/posix_process_enforcer.hpp"
#include "watching/proc_process_lookup.hpp"
#include "watching/proc_process_tree.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/process_events.hpp"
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

// A program that forks every millisecond and lets each copy exit at once has no process that lives
// long enough to be ended; ending its copies by its file, with the kernel's forks heard, stops it.
// The copies run as a uid of their own that no other test uses, so that only they run this test
// program's file under it (the forked body runs this program's file, like every process forked from
// the test). The first process, which stays root, takes in every orphaned copy and collects it.
//
// Each copy is a process of its own, made by clone without a thread: its memory stays shared with
// the copy before it, so that making it costs what a small static program's fork costs, where a
// copy of this (large, instrumented) test program would take several milliseconds. Each runs on one
// of two stacks in turn: the copy that made it is gone by the time its successor needs the stack.
namespace copies {

alignas(64) char stacks[2][64 * 1024];
int counter = -1;         // the write end of the count
std::uint64_t until = 0;  // no copy is made after this (CLOCK_MONOTONIC ns): the chain ends by itself

[[noreturn]] void exitNow(int status) {
    ::syscall(SYS_exit, status);
    __builtin_unreachable();
}

template <int Stack>
__attribute__((no_sanitize_address)) int live(void*) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t began = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 +
                                static_cast<std::uint64_t>(now.tv_nsec);
    if (began > until) exitNow(0);
    (void)::syscall(SYS_write, counter, &began, sizeof began);
    const timespec millisecond{0, 1'000'000};
    (void)::syscall(SYS_nanosleep, &millisecond, nullptr);
    constexpr int next = 1 - Stack;
    const int made = ::clone(&live<next>, stacks[next] + sizeof stacks[next], CLONE_VM | SIGCHLD, nullptr);
    exitNow(made > 0 ? 0 : 1);
}

}  // namespace copies

class RealCopies : public ::testing::Test {
protected:
    static constexpr uid_t copier = 59301;  // a person's uid with no account

    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "needs root: the kernel's process events and a uid of its own";
    }
    void TearDown() override { endEveryCopy(); }

    // Ends every process of the copies' uid from a process of that uid, which may signal them all
    // at once however fast they come and go (a look at /proc could miss a copy: each lives a
    // millisecond); a few times over, then waits a while for them to be collected.
    static void endEveryCopy() {
        for (int round = 0; round < 10; ++round) {
            const pid_t ender = ::fork();
            if (ender == 0) {
                forked::becomeUser(copier);
                ::kill(-1, SIGKILL);
                ::_exit(0);
            }
            int status = 0;
            if (ender > 0) ::waitpid(ender, &status, 0);
            ::usleep(20'000);
        }
        for (int wait = 0; wait < 100 && processesOfCopies() > 0; ++wait) ::usleep(20'000);
    }
    // The processes of the copies' uid, ended ones not collected yet among them.
    static int processesOfCopies() {
        const ProcProcessTree tree;
        return static_cast<int>(std::ranges::count_if(tree.processIds(), [&](std::int32_t pid) {
            return tree.owner(pid) == std::optional<std::uint32_t>(copier);
        }));
    }

    testing::BlockActionLog log_;
    platform::CapturingLogSink logSink_;
};

TEST_F(RealCopies, AProgramForkingEveryMillisecondIsGoneWithinASecondOfEndingItsCopies) {
    auto socket = platform::ProcessEventSocket::open();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;
    ForkFollower forks;
    ProcProcessInspector inspector;
    // Reading the events in batches as the daemon does.
    ProcessRecords records{PersonUids{}};
    EventProcessLifecycleWatcher watcher({.inspector = &inspector, .events = std::move(*socket), .records = &records,
                                          .passInterval = 3600, .leastReadInterval = 0.05, .forks = &forks});
    watcher.start();

    // Each copy writes when it began here (CLOCK_MONOTONIC, in nanoseconds): the program's own
    // account of its forks.
    int counter[2];
    ASSERT_EQ(::pipe2(counter, O_CLOEXEC | O_NONBLOCK), 0);
    const platform::UniqueFd counted(counter[0]);
    ForkedProcess first([write = counter[1]](int) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (::fork() == 0) {
            forked::becomeUser(copier);
            copies::counter = write;
            copies::until = monotonicNowNs() + 8'000'000'000;  // past every wait below
            copies::live<0>(nullptr);
        }
        for (;;) {
            if (::waitpid(-1, nullptr, 0) < 0) ::usleep(1000);
        }
    });
    // Whatever the test finds, every copy is ended while the first process still collects them.
    struct EndsEveryCopy {
        ~EndsEveryCopy() { endEveryCopy(); }
    } const endsEveryCopy;
    ::close(counter[1]);
    ASSERT_GT(first.pid(), 0);

    // The forks counted so far, and when the last one began.
    std::size_t forksCounted = 0;
    std::uint64_t lastForkNs = 0;
    const auto count = [&](std::chrono::milliseconds during) {
        const auto until = std::chrono::steady_clock::now() + during;
        std::array<std::uint64_t, 512> stamps{};
        while (std::chrono::steady_clock::now() < until) {
            pollfd ready{counted.get(), POLLIN, 0};
            if (::poll(&ready, 1, 10) != 1) continue;
            const ssize_t got = ::read(counted.get(), stamps.data(), sizeof stamps);
            if (got <= 0) continue;
            const auto stamped = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
            forksCounted += stamped;
            for (std::size_t i = 0; i < stamped; ++i) lastForkNs = std::max(lastForkNs, stamps[i]);
        }
    };
    count(std::chrono::milliseconds(500));
    ASSERT_GE(forksCounted, 100U) << "the program forks on";

    const auto program = ProcProcessTree().executableFile(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(program.has_value());
    PosixProcessEnforcer enforcer({.gracePeriod = std::chrono::duration<double>(5),
                                   .firstPersonUid = platform::firstPersonUid()},
                                  log_.writer(), {.logSink = &logSink_, .forks = &forks});
    const std::uint64_t beganNs = monotonicNowNs();
    const std::size_t ended = enforcer.endCopies(*program, "copier", std::to_string(copier), "blocked_now");
    count(std::chrono::milliseconds(1000));
    const std::size_t forksAtTheEnd = forksCounted;
    count(std::chrono::milliseconds(500));

    EXPECT_LT(lastForkNs, beganNs + 1'000'000'000) << "the fork count stops rising within a second";
    EXPECT_EQ(forksCounted, forksAtTheEnd);
    EXPECT_EQ(processesOfCopies(), 0);
    EXPECT_GE(ended, 1U);
    ASSERT_THAT(log_.actions(), ElementsAre("copies_ended"));
    EXPECT_EQ(log_.payloads()[0].at("reaped_descendants"), static_cast<std::int64_t>(ended));
    watcher.stop();
}

}  // namespace
}  // namespace norvale::daemon
