// The child execution guard on starts: a termination's grace holds up no later start, and
// scripts are judged by what they run and who started them (on real processes where we can).

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "watching/proc_process_lookup.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "orchestrator_fixture.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

TEST_F(OrchestratorTest, AGuardTerminationInItsGraceHoldsUpNoLaterStart) {
    writePolicy(policyBundle({}));
    inspector.putChild(1, "/tmp/first");
    inspector.putChild(2, "/tmp/second");
    start();
    enforcer.hold();  // each termination stays in its grace period until released

    orchestrator->handleProcessStarted(1, at(0));
    ASSERT_TRUE(enforcer.awaitStarted(1));
    // The first termination is still running, yet the second start is handled in full.
    orchestrator->handleProcessStarted(2, at(1));
    ASSERT_TRUE(enforcer.awaitStarted(2));
    EXPECT_EQ(enforcer.running(), 2);
    // Their records follow their ends.
    EXPECT_THAT(payloads("child_execution_guard_block"), IsEmpty());

    enforcer.release();
    orchestrator->awaitPendingTerminations();
    EXPECT_EQ(enforcer.finished(), 2);
    EXPECT_THAT(fieldOf("child_execution_guard_block", "app_name"), UnorderedElementsAre("first", "second"));
}

TEST_F(OrchestratorTest, TheOrchestratorGoesOnlyAfterItsTerminations) {
    writePolicy(policyBundle({}));
    inspector.putChild(1, "/tmp/first");
    start();
    enforcer.hold();
    orchestrator->handleProcessStarted(1, at(0));
    ASSERT_TRUE(enforcer.awaitStarted(1));

    std::thread releaser([&] {
        // Let the destructor start waiting before the termination may end.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        enforcer.release();
    });
    orchestrator.reset();
    releaser.join();
    EXPECT_EQ(enforcer.finished(), 1);
    EXPECT_THAT(payloads("child_execution_guard_block"), SizeIs(1));
}

// Interpreter facts as the inspector reports them for the chain of a desktop log-in: a wrapper
// script run by sh (pid 10), which starts "bash -l -c 'exec prog'" (pid 11).
class InterpreterChainTest : public OrchestratorTest {
protected:
    void putChain(const std::string& wrapper, bool rootOwned, bool scriptVerified = true,
                  bool shellVerified = true) {
        inspector.put({.processId = 10,
                       .owner = kChildUid,
                       .executablePath = "/usr/bin/dash",
                       .verified = shellVerified,
                       .creationUtc = kMorning,
                       .launch = platform::ProcessLaunchFacts{.arguments = std::vector<std::string>{"sh", wrapper},
                                                              .environment = std::map<std::string, std::string>{},
                                                              .parentProcessId = 9},
                       .files = {{wrapper, foundFile(wrapper, rootOwned, scriptVerified)}}});
        inspector.put({.processId = 11,
                       .owner = kChildUid,
                       .executablePath = "/usr/bin/bash",
                       .creationUtc = kMorning,
                       .launch = shellCommand(10)});
    }
    // "bash -l -c 'exec prog'", started by `parent`.
    static platform::ProcessLaunchFacts shellCommand(std::int32_t parent, bool terminal = false) {
        return {.arguments = std::vector<std::string>{"bash", "-l", "-c", "exec prog"},
                .environment = std::map<std::string, std::string>{},
                .standardInput =
                    terminal ? platform::StandardInputKind::terminal : platform::StandardInputKind::pipeOrSocket,
                .parentProcessId = parent};
    }
    std::vector<std::int64_t> endedOfChain() {
        writePolicy(policyBundle({}));
        start();
        orchestrator->handleProcessStarted(10, at(0));
        orchestrator->handleProcessStarted(11, at(0));
        orchestrator->awaitPendingTerminations();
        auto ids = enforcer.terminatedIds();
        std::ranges::sort(ids);
        return ids;
    }
};

TEST_F(InterpreterChainTest, ARootOnlyWrapperInATrustedPlaceStartsItsShell) {
    putChain("/etc/X11/Xsession", true);
    EXPECT_THAT(endedOfChain(), IsEmpty());
}

TEST_F(InterpreterChainTest, TheSameChainFromAUserWritableScriptIsEnded) {
    putChain("/tmp/Xsession", true);
    EXPECT_THAT(endedOfChain(), ElementsAre(10, 11));
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"),
                UnorderedElementsAre("blocked_user_writable_path", "blocked_high_risk_executable"));
}

TEST_F(InterpreterChainTest, AScriptTheChildCouldRewriteOrThatIsNotTheOneRunIsEnded) {
    putChain("/etc/X11/Xsession", false);
    EXPECT_THAT(endedOfChain(), ElementsAre(10, 11));
}

TEST_F(InterpreterChainTest, AnUnverifiedScriptIsEnded) {
    putChain("/etc/X11/Xsession", true, false);
    EXPECT_THAT(endedOfChain(), ElementsAre(10, 11));
}

TEST_F(InterpreterChainTest, AShellWhoseParentIsGoneOrUnverifiedIsEnded) {
    putChain("/etc/X11/Xsession", true, true, false);  // the wrapper's shell does not run its own path
    EXPECT_THAT(endedOfChain(), ElementsAre(10, 11));
}

TEST_F(InterpreterChainTest, AShellWithoutParentIsEnded) {
    putChain("/etc/X11/Xsession", true);
    inspector.remove(10);
    writePolicy(policyBundle({}));
    start();
    orchestrator->handleProcessStarted(11, at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(11));
}

TEST_F(InterpreterChainTest, AShellThatHasGoneOnToTheProgramItWrapsIsNotEndedForWhatThatProgramLooksLike) {
    // Read after the wrapper ran its program, the command line names no script and the parent
    // cannot vouch: as a shell's, those facts would end it.
    const platform::ProcessLaunchFacts programFacts{.arguments = std::vector<std::string>{"/usr/lib/chromium/chromium"},
                                                    .environment = std::map<std::string, std::string>{},
                                                    .parentProcessId = 9};
    inspector.put({.processId = 10,
                   .owner = kChildUid,
                   .executablePath = "/usr/bin/dash",
                   .creationUtc = kMorning,
                   .launch = programFacts,
                   .execsOnceRead = "/usr/lib/chromium/chromium"});
    inspector.put({.processId = 12,
                   .owner = kChildUid,
                   .executablePath = "/usr/bin/dash",
                   .creationUtc = kMorning,
                   .launch = programFacts});
    writePolicy(policyBundle({}));
    start();
    orchestrator->handleProcessStarted(10, at(0));
    orchestrator->handleProcessStarted(12, at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(12)) << "only the shell still running as one is ended";
}

TEST_F(InterpreterChainTest, AShellReadingATerminalIsEnded) {
    putChain("/etc/X11/Xsession", true);
    inspector.put({.processId = 11, .owner = kChildUid, .executablePath = "/usr/bin/bash", .launch = shellCommand(10, true)});
    EXPECT_THAT(endedOfChain(), ElementsAre(11));
}

// The same chains on real processes: a wrapper script run by /bin/sh as a child account, which
// starts "bash -l -c" with a command that stops bash before its exec, so that both can be looked
// at as they started.
class RealInterpreterChainTest : public OrchestratorTest {
protected:
    static constexpr uid_t kRealChild = 61'237;  // no account needed: the processes only take the uid

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes as a child account";
        options.childExecutionGuardUserSids = {std::to_string(kRealChild)};
        writePolicy(policyBundle({}, std::to_string(kRealChild)));
        realInspector = &procInspector;
    }

    // Writes the wrapper in `folder` (made root-owned, 0755) and runs it; returns the sh and bash pids.
    std::optional<std::pair<pid_t, pid_t>> runWrapper(const fs::path& folder) {
        ::chmod(folder.c_str(), 0755);
        const fs::path wrapper = folder / "session-wrapper";
        {
            std::ofstream out(wrapper);
            out << "#!/bin/sh\nbash -l -c 'kill -STOP $$; exec sleep 60'\n";
        }
        ::chmod(wrapper.c_str(), 0755);
        shell.emplace(std::vector<std::string>{"/bin/sh", wrapper.string()},
                      platform::testing::SpawnOptions{.uid = kRealChild, .workingFolder = fs::path("/")});
        pid_t bash = 0;
        const bool stopped = platform::testing::SpawnedProcess::awaitCondition([&] {
            bash = stoppedChildOf(shell->pid());
            return bash > 0;
        });
        if (!stopped) return std::nullopt;
        return std::pair{shell->pid(), bash};
    }

    // A child of `parent` that is stopped, or 0.
    static pid_t stoppedChildOf(pid_t parent) {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return child;
        }
        return 0;
    }

    std::vector<std::int64_t> endedOf(std::pair<pid_t, pid_t> chain) {
        start();
        orchestrator->handleProcessStarted(chain.first, at(0));
        orchestrator->handleProcessStarted(chain.second, at(0));
        orchestrator->awaitPendingTerminations();
        auto ids = enforcer.terminatedIds();
        std::ranges::sort(ids);
        return ids;
    }

    void TearDown() override {
        // The stopped bash is the wrapper's child: end it with its parent.
        if (shell) {
            if (const pid_t bash = stoppedChildOf(shell->pid()); bash > 0) ::kill(bash, SIGKILL);
            shell.reset();
        }
    }

    ProcProcessInspector procInspector;
    std::optional<platform::testing::SpawnedProcess> shell;
};

// A folder of the test's own under `parent`, removed afterwards even when the test fails.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent) {
        std::string pattern = parent + "/norvale-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST_F(RealInterpreterChainTest, ALogInWrapperOwnedByRootIsNotEnded) {
    ScratchFolder folder("/etc");  // trusted for scripts only root can change
    ASSERT_FALSE(folder.path().empty());
    const auto chain = runWrapper(folder.path());
    ASSERT_TRUE(chain.has_value());
    EXPECT_THAT(endedOf(*chain), IsEmpty());
    EXPECT_THAT(payloads("child_execution_guard_block"), IsEmpty());
}

TEST_F(RealInterpreterChainTest, TheSameChainFromTmpIsEnded) {
    ScratchFolder folder("/tmp");
    ASSERT_FALSE(folder.path().empty());
    const auto chain = runWrapper(folder.path());
    ASSERT_TRUE(chain.has_value());
    EXPECT_THAT(endedOf(*chain), ElementsAre(chain->first, chain->second));
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
