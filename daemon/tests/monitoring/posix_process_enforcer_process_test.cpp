// The enforcer against real processes forked by the test. The grace is a sleeper that waits for
// what the test's process does meanwhile (it exits, starts a child, or forks a while), never for
// time; only processes ended together wait in real time, as their graces end when their processes
// leave.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forked_process.hpp"
#include "watching/event_process_lifecycle_watcher.hpp"
#include "monitoring/carried_endings.hpp"
#include "monitoring/posix_process_enforcer.hpp"
#include "watching/proc_process_lookup.hpp"
#include "watching/proc_process_tree.hpp"
#include "norvale/platform/cgroup_containment.hpp"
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

// The person the test's processes run as: a uid made up for the test when root, else ours. Made up
// far above the accounts the end-to-end tests add meanwhile, whose daemons end what their child runs.
constexpr uid_t kMadeUpPerson = 51001;
uid_t personUid() { return isRoot() ? kMadeUpPerson : ::geteuid(); }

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

// This process's table of open files filled up to a soft limit lowered for it, so that the next
// descriptor asked for is refused ("too many open files"), as a daemon's is when a child has made
// it hold all it may. The room and the limit come back when it goes.
class FullDescriptorTable {
public:
    FullDescriptorTable() {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlim_t highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max<rlim_t>(highest, std::stoul(entry.path().filename().string()));
        }
        rlimit lowered = before_;
        lowered.rlim_cur = highest + 8;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) fillers_.push_back(fd);
    }
    ~FullDescriptorTable() {
        for (const int fd : fillers_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &before_);
    }
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;

private:
    rlimit before_{};
    std::vector<int> fillers_;
};

TEST_F(RealTermination, AnEndingAtALoweredDescriptorLimitWaitsAndNeverTakesItsProcessForGone) {
    // The undefined-behaviour checker opens a pipe the first time it meets a type through a virtual
    // call, which it cannot do once descriptors have run out: it meets every type of an ending, and
    // the log's, with room first.
    ForkedProcess first(stubbornProgram(personUid()));
    ASSERT_EQ(first.nextReport(), first.pid());
    ASSERT_TRUE(terminate(first.pid(), subject_));
    platform::Logger("test", "warm-up", logSink_).error("warm-up");
    sleeper_.sleeps.clear();

    ForkedProcess target(stubbornProgram(personUid()));
    ASSERT_EQ(target.nextReport(), target.pid());
    auto full = std::make_unique<FullDescriptorTable>();
    sleeper_.during = [&] { full.reset(); };  // the first wait makes room

    EXPECT_TRUE(terminate(target.pid(), subject_));

    EXPECT_EQ(full, nullptr);
    ASSERT_FALSE(sleeper_.sleeps.empty());
    EXPECT_LT(sleeper_.sleeps.front(), 5.0);  // a short wait before trying again, not the grace
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_killed",  // the first
                                            "graceful_close_requested", "process_killed"));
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

TEST_F(RealTermination, ProcessesEndedTogetherStopWaitingAsTheyLeaveAndTheStubbornOneIsKilled) {
    std::vector<std::unique_ptr<ForkedProcess>> polite;
    for (int i = 0; i < 3; ++i) {
        polite.push_back(std::make_unique<ForkedProcess>(politeProgram(personUid())));
        ASSERT_EQ(polite.back()->nextReport(), polite.back()->pid());
    }
    ForkedProcess stubborn(stubbornProgram(personUid()));
    ASSERT_EQ(stubborn.nextReport(), stubborn.pid());
    PosixProcessEnforcer enforcer({.gracePeriod = std::chrono::duration<double>(3),
                                   .firstPersonUid = platform::firstPersonUid()},
                                  log_.writer(), {.logSink = &logSink_});
    ProcessRecords records{PersonUids{}};
    CarriedEndings endings({.enforcer = &enforcer, .records = &records, .logSink = &logSink_});
    std::vector<ProcessEndings::Request> together;
    for (const pid_t pid : {polite[0]->pid(), polite[1]->pid(), stubborn.pid(), polite[2]->pid()}) {
        together.push_back({.processId = pid,
                            .appName = "game",
                            .userSid = subject_,
                            .reason = "kill",
                            .grace = ProcessEnforcer::Grace::untilEnded});
    }

    const auto results = endings.endAndWait(std::move(together));

    EXPECT_THAT(results, ElementsAre(true, true, true, true));
    for (const auto& process : polite) EXPECT_TRUE(endedBy(process->reap(), SIGTERM));
    EXPECT_TRUE(endedBy(stubborn.reap(), SIGKILL));
    // The three that left were over before the stubborn one's grace had passed.
    auto actions = log_.actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "process_killed");
    std::ranges::sort(actions);
    EXPECT_THAT(actions, ElementsAre("graceful_close_requested", "graceful_close_requested", "graceful_close_requested",
                                     "graceful_close_requested", "process_already_exited", "process_already_exited",
                                     "process_already_exited", "process_killed"));
}

TEST_F(RealTermination, AProcessOfAnotherPersonIsRefused) {
    if (!isRoot()) GTEST_SKIP() << "needs root to run a process as another user";
    ForkedProcess target(politeProgram(kMadeUpPerson));
    ASSERT_EQ(target.nextReport(), target.pid());

    EXPECT_FALSE(terminate(target.pid(), std::to_string(kMadeUpPerson + 1)));

    EXPECT_THAT(log_.actions(), ElementsAre("refused_uid_mismatch"));
    EXPECT_FALSE(target.exited());
}

TEST_F(RealTermination, ARootOwnedDescendantIsNeverSignalled) {
    if (!isRoot()) GTEST_SKIP() << "needs root to start a root-owned descendant";
    ForkedProcess target([](int out) {
        if (const pid_t child = ::fork(); child == 0) forked::pauseForever();  // stays root's
        else forked::report(out, child);
        forked::becomeUser(kMadeUpPerson);
        forked::report(out, ::getpid());
        forked::pauseForever();
    });
    const auto rootChild = target.nextReport();
    ASSERT_TRUE(rootChild.has_value());
    ASSERT_EQ(target.nextReport(), target.pid());

    EXPECT_TRUE(terminate(target.pid(), std::to_string(kMadeUpPerson), 0));

    EXPECT_THAT(log_.actions(), ElementsAre("process_killed"));
    EXPECT_EQ(log_.payloads()[0].at("refused_descendants"), 1);
    EXPECT_EQ(log_.payloads()[0].at("reaped_descendants"), 0);
    EXPECT_TRUE(endedBy(target.reap(), SIGKILL));
    EXPECT_TRUE(target.running(*rootChild));
}

TEST_F(RealTermination, WithoutACellAChildForkedOnThePoliteSignalIsEndedAsTheFollowerHearsIt) {
    if (!isRoot()) GTEST_SKIP() << "needs root: the kernel's process events";
    auto socket = platform::ProcessEventSocket::open();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;
    ForkFollower forks;
    ProcProcessInspector inspector;
    // Reading the events in batches as the daemon does.
    ProcessRecords records{PersonUids{}};
    EventProcessLifecycleWatcher watcher({.inspector = &inspector, .events = std::move(*socket), .records = &records,
                                          .passInterval = 3600, .leastReadInterval = 0.05, .forks = &forks});
    watcher.start();
    ForkedProcess target(spawnOnTermProgram(personUid(), true));
    ASSERT_EQ(target.nextReport(), target.pid());
    std::optional<pid_t> late;
    // The grace: the target forks and leaves. The waits after the kill go by as they come.
    sleeper_.during = [&, inGrace = true]() mutable {
        if (!std::exchange(inGrace, false)) return;
        late = target.nextReport();
        ASSERT_TRUE(target.awaitExit());
    };
    PosixProcessEnforcer enforcer(
        {.gracePeriod = std::chrono::duration<double>(5), .firstPersonUid = platform::firstPersonUid()}, log_.writer(),
        {.sleeper = &sleeper_, .logSink = &logSink_, .forks = &forks, .containment = nullptr});

    EXPECT_TRUE(enforcer.terminate(target.pid(), "game", subject_, "blocked_quota_exhausted"));

    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(target.awaitEnd(*late));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    EXPECT_EQ(log_.payloads()[1].at("ended_process_ids"), contracts::coding::Json::array({*late}));
    watcher.stop();
}

// Ends every process of `uid` from a process of that uid, which may signal them all at once
// however fast they come and go; again, a moment later, while any is left (at most ten times).
void endEveryProcessOf(uid_t uid) {
    const auto left = [uid] {
        const ProcProcessTree tree;
        return std::ranges::count_if(tree.processIds(), [&](std::int32_t pid) {
            return tree.owner(pid) == std::optional<std::uint32_t>(uid);
        });
    };
    for (int round = 0; round < 10 && left() > 0; ++round) {
        const pid_t ender = ::fork();
        if (ender == 0) {
            forked::becomeUser(uid);
            ::kill(-1, SIGKILL);
            ::_exit(0);
        }
        int status = 0;
        if (ender > 0) ::waitpid(ender, &status, 0);
        ::usleep(20'000);
    }
}

// A program that, asked to close, makes a copy of itself with clone(CLONE_PARENT) (the kernel
// names its own parent as the copy's) and leaves; each copy does the same a moment later, until
// `untilNs` (CLOCK_MONOTONIC), so that the chain ends by itself whatever the test finds. Each copy
// writes when it began to `stamps`: the program's own account of its forks. Only system calls.
namespace parent_clones {

std::uint64_t nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
}

[[noreturn]] void run(int stamps, std::uint64_t untilNs) {
    for (;;) {
        const std::uint64_t began = nowNs();
        if (began > untilNs) ::_exit(0);
        (void)::write(stamps, &began, sizeof began);
        const timespec moment{0, 2'000'000};
        ::nanosleep(&moment, nullptr);
        const long made = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0L, 0L, 0L, 0L);
        if (made != 0) ::_exit(made > 0 ? 0 : 1);  // the copy goes on
    }
}

}  // namespace parent_clones

// Endings in cells of the machine's cgroup v2 hierarchy. The processes run as a uid of their own
// that no other test uses, so that whatever a failing test leaves running is ended by its uid. The
// cases share that uid, count its processes and end them all at their end, while the shards run
// them in processes side by side: each case holds the uid's lock while it runs.
class RealContainedTermination : public ::testing::Test {
protected:
    static constexpr uid_t kRunner = 59302;  // a person's uid with no account

    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "needs root: cgroups and a uid of its own";
        if (!platform::findCgroup2Hierarchy()) GTEST_SKIP() << "no cgroup v2 hierarchy";
        const auto lockPath = std::filesystem::temp_directory_path() / ("norvale-tests-uid-" + subject_ + ".lock");
        runnerLock_ = platform::UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(runnerLock_) << "cannot open " << lockPath;
        // A lock of the process, not of the open file: the processes a case forks do not hold it.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(runnerLock_.get(), F_SETLKW, &whole), 0) << "cannot lock " << lockPath;
        auto opened = platform::CgroupContainment::open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        containment_ = std::move(*opened);
    }
    void TearDown() override { endEveryProcessOf(kRunner); }

    std::unique_ptr<PosixProcessEnforcer> enforcer() {
        // What a case scripts happens in the grace; the waits for the real cell go by as they come.
        sleeper_.scriptedFrom = 1;
        return std::make_unique<PosixProcessEnforcer>(
            PosixProcessEnforcer::Settings{.gracePeriod = std::chrono::duration<double>(5),
                                           .firstPersonUid = platform::firstPersonUid()},
            log_.writer(),
            PosixProcessEnforcer::Dependencies{
                .sleeper = &sleeper_, .logSink = &logSink_, .containment = containment_.get()});
    }
    static int processesOfRunner() {
        const ProcProcessTree tree;
        return static_cast<int>(std::ranges::count_if(tree.processIds(), [&](std::int32_t pid) {
            return tree.identity(pid) && tree.owner(pid) == std::optional<std::uint32_t>(kRunner);
        }));
    }

    const std::string subject_ = std::to_string(kRunner);
    platform::UniqueFd runnerLock_;  // released after TearDown has ended what the case left
    std::unique_ptr<platform::CgroupContainment> containment_;
    testing::ScriptedSleeper sleeper_;
    testing::BlockActionLog log_;
    platform::CapturingLogSink logSink_;
};

TEST_F(RealContainedTermination, ACopyMadeWithCloneParentOnThePoliteSignalEndsWithItsEveryForkAndNoOtherProcess) {
    int stamps[2];
    ASSERT_EQ(::pipe2(stamps, O_CLOEXEC | O_NONBLOCK), 0);
    const platform::UniqueFd counted(stamps[0]);
    const std::uint64_t untilNs = parent_clones::nowNs() + 8'000'000'000;
    // The first process stays root and collects the copies: the kernel makes them all its children.
    ForkedProcess first([write = stamps[1], untilNs](int out) {
        if (::fork() == 0) {
            forked::becomeUser(kRunner);
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &term, nullptr);
            forked::report(out, ::getpid());
            int received = 0;
            ::sigwait(&term, &received);
            parent_clones::run(write, untilNs);
        }
        for (;;) {
            if (::waitpid(-1, nullptr, 0) < 0) ::usleep(1000);
        }
    });
    ::close(stamps[1]);
    const auto target = first.nextReport();
    ASSERT_TRUE(target.has_value());
    // The same program (this test's file), the same uid, neither below the target nor named.
    ForkedProcess bystander(politeProgram(kRunner));
    ASSERT_EQ(bystander.nextReport(), bystander.pid());

    std::size_t forksCounted = 0;
    const auto count = [&] {
        std::array<std::uint64_t, 512> read{};
        for (ssize_t got; (got = ::read(counted.get(), read.data(), sizeof read)) > 0;) {
            forksCounted += static_cast<std::size_t>(got) / sizeof(std::uint64_t);
        }
    };
    // The grace lasts until the chain has made a few dozen copies.
    sleeper_.during = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (forksCounted < 30 && std::chrono::steady_clock::now() < deadline) {
            ::usleep(5'000);
            count();
        }
    };

    EXPECT_TRUE(enforcer()->terminate(*target, "game", subject_, "blocked_quota_exhausted"));

    ASSERT_GE(forksCounted, 30U) << "the chain forked on in the grace";
    count();
    const std::size_t atTheEnd = forksCounted;
    ::usleep(300'000);
    count();
    EXPECT_EQ(forksCounted, atTheEnd) << "no copy is made once the ending returns";
    EXPECT_EQ(processesOfRunner(), 1) << "only the bystander runs on";
    EXPECT_FALSE(bystander.exited());
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    EXPECT_FALSE(log_.payloads()[1].at("ended_process_ids").empty());
}

TEST_F(RealContainedTermination, TheLineageNamedIsEndedWithItsChildrenAndWithoutThePoliteSignal) {
    ForkedProcess target(politeProgram(kRunner));
    ASSERT_EQ(target.nextReport(), target.pid());
    ForkedProcess lineage(politeParentProgram(kRunner));
    const auto lineageChild = lineage.nextReport();
    ASSERT_TRUE(lineageChild.has_value());
    ASSERT_EQ(lineage.nextReport(), lineage.pid());
    sleeper_.during = [&] { ASSERT_TRUE(target.awaitExit()); };

    EXPECT_TRUE(enforcer()->terminate(target.pid(), "game", subject_, "blocked_quota_exhausted", {lineage.pid()}));

    EXPECT_TRUE(endedBy(target.reap(), SIGTERM));
    EXPECT_TRUE(endedBy(lineage.reap(), SIGKILL)) << "a polite signal would have ended it with SIGTERM";
    EXPECT_TRUE(lineage.awaitEnd(*lineageChild));
    EXPECT_THAT(log_.actions(), ElementsAre("graceful_close_requested", "process_already_exited"));
    auto ended = log_.payloads()[1].at("ended_process_ids").get<std::vector<std::int64_t>>();
    std::ranges::sort(ended);
    std::vector<std::int64_t> expected{lineage.pid(), *lineageChild};
    std::ranges::sort(expected);
    EXPECT_EQ(ended, expected);
}

}  // namespace
}  // namespace norvale::daemon
