// Ways a watched child's program could hide what it is from the guard and the policy, each tried
// end to end as the child would (support/hidden_programs.hpp): a policy file that names the child
// read by the quota check before the engine has it, a program that moves out of its file and
// points its exe link at a trusted one, a script run through a trusted program that runs scripts,
// and a chain of copies that each live a millisecond. Each must be gone within the grace and a
// second of its start, or of the engine installing the policy that names the child. The sweeps are
// set far apart, so that none of them can be what ends it.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/unique_fd.hpp"
#include "support/hidden_programs.hpp"

namespace norvale::e2e {
namespace hidden_programs {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using WallClock = std::chrono::system_clock;

constexpr int kSweepsFarApart = 600;
// The shipped period of the engine's loader of the local policy file.
constexpr auto kShippedPolicyReload = 15s;
// Whom the policy names before it names the test's child: no account of the machine.
constexpr uid_t kNoAccount = 1'999'999;

// The engine's saved state with today's five minutes of "kidgame" used up.
std::string gameTimeUsedUp(uid_t uid) {
    return engineSnapshotWithUsedTime(uid, {{"app:kidgame", "background_seconds", 5 * 60}});
}

// Copies the program `from` to `to` as the child's own.
void handToChild(const fs::path& from, const fs::path& to, uid_t uid, gid_t gid) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (::chown(to.c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot give " << to << " to the child";
    fs::permissions(to, fs::perms(0755));
}

// Replaces `file` with `contents` as a policy is delivered: written aside whole, then renamed
// over it.
void deliverWhole(const fs::path& file, const std::string& contents) {
    const fs::path next = file.string() + ".next";
    { std::ofstream(next, std::ios::binary) << contents; }
    fs::rename(next, file);
}

constexpr std::string_view kInstalled = "Installed local policy bundle";

// Waits at most `limit` for the console's `count`th policy install, looking every 5 ms; whether it
// came.
bool awaitInstall(const DaemonUnderTest& daemon, std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (consoleStampsOf(daemon.console(), kInstalled).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// When the test writes the policy that names the child, relative to the two periods of the daemon
// that read the file: the engine's loader and the quota check.
enum class PolicyWritten {
    justAfterAnInstall,          // the quota check reads it first, the loader some seconds later
    justBeforeTheLoaderReadsIt,  // after the last quota check before the loader's read
};

const char* described(PolicyWritten when) {
    return when == PolicyWritten::justAfterAnInstall ? "written just after an install"
                                                     : "written just before the loader reads it";
}

// Everything the daemon recorded that names `program`, for a failure's message.
std::string recordsNaming(const DiagnosticLog& log, const fs::path& program) {
    std::string out;
    for (const char* event : {"process_decision", "child_execution_guard_block", "block_action"}) {
        for (const Json& payload : log.payloads(event)) {
            if (payload.dump().find(program.string()) != std::string::npos) {
                out += std::string(event) + " " + payload.dump() + "\n";
            }
        }
    }
    return out;
}

// Whether the daemon has recorded a block of `program`: the guard's, or the engine's answer to it.
bool blockRecorded(const DiagnosticLog& log, const fs::path& program) {
    for (const Json& block : log.payloads("child_execution_guard_block")) {
        if (block.value("normalized_path", "") == program.string()) return true;
    }
    for (const Json& decision : log.payloads("process_decision")) {
        if (decision.value("executable_path", "") == program.string() &&
            decision.value("decision", "").starts_with("blocked")) {
            return true;
        }
    }
    return false;
}

// A file whose removal ends a chain of copies, whatever became of it; removed when it goes.
class ChainLease {
public:
    explicit ChainLease(fs::path file) : file_(std::move(file)) { std::ofstream created(file_); }
    ~ChainLease() {
        std::error_code ignored;
        fs::remove(file_, ignored);
    }
    ChainLease(const ChainLease&) = delete;
    ChainLease& operator=(const ChainLease&) = delete;
    const fs::path& file() const { return file_; }

private:
    fs::path file_;
};

TEST_F(HiddenProgramsTest, ProgramsOfAChildANewPolicyFileNamesAreEndedWhicheverPeriodReadsItFirst) {
    // The policy that names the child blocks one program now and has the other's time used up.
    const fs::path dropped = policyBlocked / "sleeper";
    const fs::path game = allowed / "kidgame";
    installForEveryone("/usr/bin/sleep", dropped);
    installForEveryone("/usr/bin/sleep", game);

    for (const PolicyWritten when : {PolicyWritten::justAfterAnInstall, PolicyWritten::justBeforeTheLoaderReadsIt}) {
        SCOPED_TRACE(described(when));
        // They run before the daemon starts, whose first sweep passes them over: its policy names
        // someone else.
        const auto droppedPid = programs.start(uid(), gid(), dropped, {"600"});
        const auto gamePid = programs.start(uid(), gid(), game, {"600"});
        ASSERT_TRUE(droppedPid && gamePid);
        ASSERT_TRUE(eventually(
            [&] { return StartedPrograms::runs(*droppedPid, dropped) && StartedPrograms::runs(*gamePid, game); }, 30s));
        // The loader and the quota check on their shipped periods; the demo status file the quota
        // check rewrites tells the test its moments.
        startDaemon({{"sweepIntervalSeconds", kSweepsFarApart}, {"enableDemoStatusFile", true}},
                    {.policySubject = kNoAccount, .engineSnapshot = gameTimeUsedUp(uid())});
        if (HasFatalFailure()) return;
        QuotaChecksSeen quotaChecks(daemon->dataRoot() / "state/demo-status.json");

        if (when == PolicyWritten::justBeforeTheLoaderReadsIt) {
            // The loader reads the file a period after its start, and every period from then on.
            ASSERT_TRUE(daemon->awaitConsole("Policy reload task started", 30s)) << daemon->console();
            auto loaderReads = consoleStampsOf(daemon->console(), "Policy reload task started").front() + kShippedPolicyReload;
            // Right after the quota check that comes last before the loader's read; when it comes
            // too close to the read, the next read is aimed at.
            bool written = false;
            for (int tries = 0; tries < 12 && !written; ++tries) {
                const auto check = quotaChecks.awaitNext(10s);
                ASSERT_TRUE(check) << "the quota check has not come for 10 s\n" << daemon->console();
                while (*check > loaderReads) loaderReads += kShippedPolicyReload;
                const bool lastBeforeTheRead = *check + 4s > loaderReads;
                if (lastBeforeTheRead && WallClock::now() + 100ms < loaderReads) {
                    deliverWhole(daemon->dataRoot() / "state/policies.json", policyFor(uid()));
                    written = true;
                }
            }
            ASSERT_TRUE(written) << "no quota check came well before the loader's read\n" << daemon->console();
        } else {
            // The loader reads it a period after its start, a quota check comes within seconds.
            deliverWhole(daemon->dataRoot() / "state/policies.json", policyFor(uid()));
        }

        ASSERT_TRUE(awaitInstall(*daemon, 2, 60s)) << "the policy that names the child was never installed\n"
                                                   << daemon->console();
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        // Whether a quota check came after the write and before the install: for the failure's
        // message; the loader's read that comes first was arranged before the write.
        const bool quotaCheckFirst = quotaChecks.anotherHasCome();
        const std::string order = quotaCheckFirst ? "(a quota check read the file before the engine installed it)\n"
                                                  : "(the engine installed the file before a quota check read it)\n";
        if (when == PolicyWritten::justBeforeTheLoaderReadsIt) {
            EXPECT_FALSE(quotaCheckFirst) << "the daemon was too slow for the order the test meant " << order;
        }
        const std::pair<pid_t, const char*> started[] = {{*droppedPid, "the program the policy blocks now"},
                                                         {*gamePid, "the game whose time is used up"}};
        for (const auto& [pid, what] : started) {
            EXPECT_TRUE(endBy(pid, deadline)) << what << " still runs after the policy named the child " << order
                                              << recordsOf(pid) << daemon->console();
        }
        for (const auto& program : started) endNow(program.first);
        stopDaemon();
    }
}

TEST_F(HiddenProgramsTest, AProgramThatMovesOutOfItsFileAndPointsItsExeLinkElsewhereIsEnded) {
    const fs::path own = fs::path(account->home()) / "switcher";
    handToChild(NORVALE_E2E_HIDDEN_EXE_SWITCH_PATH, own, uid(), gid());
    const fs::path dropped = policyBlocked / "switcher";
    installForEveryone(NORVALE_E2E_HIDDEN_EXE_SWITCH_PATH, dropped);
    const fs::path game = allowed / "kidgame";
    installForEveryone(NORVALE_E2E_HIDDEN_EXE_SWITCH_PATH, game);
    startDaemon({{"sweepIntervalSeconds", kSweepsFarApart}}, {.engineSnapshot = gameTimeUsedUp(uid())});
    if (HasFatalFailure()) return;

    // Judged before it hides (a millisecond after its start), each is ended for what it is: the
    // child's own program for lying where the child can write, the other two by the policy. Judged
    // after, it is high-risk: it runs code from no file of its own.
    struct Case {
        const char* what;
        fs::path program;
        const char* reasonBeforeItHides;  // the guard's; none: the engine's decision ends it
    };
    const Case cases[] = {
        {"the child's own program in its home", own, "blocked_user_writable_path"},
        {"a program the policy blocks now", dropped, nullptr},
        {"the game past its limit", game, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.start(uid(), gid(), c.program);
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        if (!end) {
            ADD_FAILURE() << c.program << " still runs; /proc shows\n" << procViewOf(*pid) << recordsOf(*pid);
            endNow(*pid);
            continue;
        }
        // It exits by itself only when it cannot hide here (see the program).
        ASSERT_FALSE(end->exitStatus) << c.program << " could not hide: it exited " << *end->exitStatus;
        const DiagnosticLog log = daemon->diagnosticLog();
        const auto recorded = [&] {
            for (const Json& block : log.payloads("child_execution_guard_block")) {
                if (block.value("process_id", pid_t{0}) != *pid) continue;
                const std::string reason = block.value("reason_code", "");
                if (reason == "blocked_high_risk_executable" ||
                    (c.reasonBeforeItHides != nullptr && reason == c.reasonBeforeItHides)) {
                    return true;
                }
            }
            for (const Json& decision : log.payloads("process_decision")) {
                if (c.reasonBeforeItHides == nullptr && decision.value("process_id", pid_t{0}) == *pid &&
                    decision.value("source", "") == "process_start" &&
                    decision.value("decision", "").starts_with("blocked")) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(eventually(recorded, 30s)) << "nothing says why it was ended\n" << recordsOf(*pid);
    }
}

TEST_F(HiddenProgramsTest, AChildsScriptRunThroughATrustedProgramIsEndedWhileOneOnlyCompiledIsLeftAlone) {
    startDaemon({{"sweepIntervalSeconds", kSweepsFarApart}});
    if (HasFatalFailure()) return;
    const std::string python = fs::canonical("/usr/bin/python3").filename().string();  // "python3.11"
    const std::string version = python.substr(std::string_view("python").size());    // "3.11"
    const fs::path game = childFile("game.py", "import time\ntime.sleep(600)\n");

    // Each is started from a folder of the system's: python looks a module up in its working folder
    // first, and one the child may write to, or one outside the trusted places, would be a way round
    // the guard of its own.
    const platform::UniqueFd systemFolder(::open("/usr/share", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(systemFolder);

    // Each runs the child's script behind a trusted file of the system's: the program it names, or
    // the module it runs.
    struct Runner {
        fs::path program;
        std::vector<std::string> arguments;
        fs::path trusted;
    };
    const fs::path library = fs::path("/usr/lib") / python;
    const Runner runners[] = {
        {"/usr/bin/python3", {(library / "cProfile.py").string(), game.string()}, library / "cProfile.py"},
        {"/usr/bin/python3", {"-m", "pdb", "-c", "continue", game.string()}, library / "pdb.py"},
        {"/usr/bin/pdb" + version, {"-c", "continue", game.string()}, "/usr/bin/pdb" + version},
    };
    for (const auto& runner : runners) {
        std::string command = runner.program.string();
        for (const std::string& argument : runner.arguments) command += " " + argument;
        SCOPED_TRACE(command);
        if (!fs::exists(runner.trusted)) {
            ADD_FAILURE() << runner.trusted << " is missing on this machine";
            continue;
        }
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.startIn(systemFolder.get(), uid(), gid(), runner.program, runner.arguments);
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        if (!end) {
            ADD_FAILURE() << "the child's script still runs\n" << recordsOf(*pid);
            endNow(*pid);
            continue;
        }
        const auto block = guardBlockOf(*pid);
        ASSERT_TRUE(block) << "ended with " << end->exitStatus.value_or(-1) << "/" << end->signal.value_or(0) << "\n"
                           << recordsOf(*pid);
        // The child's script lies in its home, a place it can write to.
        EXPECT_EQ((*block)["reason_code"], "blocked_user_writable_path") << block->dump();
    }

    SCOPED_TRACE("python3 -m py_compile, which only compiles the script");
    const auto pid = programs.startIn(systemFolder.get(), uid(), gid(), "/usr/bin/python3",
                                      {"-m", "py_compile", game.string()});
    ASSERT_TRUE(pid);
    const auto end = programs.awaitEnd(*pid, 30s);
    ASSERT_TRUE(end) << recordsOf(*pid);
    EXPECT_EQ(end->exitStatus, 0) << "ended by signal " << end->signal.value_or(0) << "\n" << recordsOf(*pid);
    EXPECT_TRUE(fs::exists(fs::path(account->home()) / "__pycache__")) << "it compiled nothing";
    // A block comes within the grace of a start.
    std::this_thread::sleep_for(kEscapesGraceAndASecond);
    for (const Json& block : daemon->diagnosticLog().payloads("child_execution_guard_block")) {
        EXPECT_NE(block.value("process_id", pid_t{0}), *pid) << block.dump();
    }
}

TEST_F(HiddenProgramsTest, AChainOfCopiesThatEachLiveAMillisecondForksNoMoreAfterTheGrace) {
    const fs::path own = fs::path(account->home()) / "relay";
    handToChild(NORVALE_E2E_HIDDEN_MS_CHAIN_PATH, own, uid(), gid());
    const fs::path dropped = policyBlocked / "relay";
    installForEveryone(NORVALE_E2E_HIDDEN_MS_CHAIN_PATH, dropped);
    startDaemon({{"sweepIntervalSeconds", kSweepsFarApart}});
    if (HasFatalFailure()) return;
    const DiagnosticLog log = daemon->diagnosticLog();

    // The chain forks some 800 times a second, and tells each fork in a tally of its own.
    constexpr std::uintmax_t kFewDozenForks = 40;
    struct Case {
        const char* what;
        fs::path program;
    };
    const Case cases[] = {
        {"the child's own program in its home", own},
        {"a program the policy blocks now", dropped},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const ChainLease lease(allowed / ("lease-" + std::to_string(++run)));
            const fs::path tally = fs::path(account->home()) / ("tally-" + std::to_string(run));
            std::ofstream(tally).close();
            ASSERT_EQ(::chown(tally.c_str(), uid(), gid()), 0) << "cannot give " << tally << " to the child";
            const auto deadline = Clock::now() + kEscapesGraceAndASecond;
            ASSERT_TRUE(programs.start(uid(), gid(), c.program, {lease.file().string(), tally.string()}));
            // A look at the child's processes seldom meets a copy that lives a millisecond, so the
            // chain is judged by what it forks, which the rest of the machine does not change.
            std::this_thread::sleep_until(deadline);
            std::error_code beforeError;
            std::error_code afterError;
            const std::uintmax_t before = fs::file_size(tally, beforeError);
            std::this_thread::sleep_for(1s);
            const std::uintmax_t after = fs::file_size(tally, afterError);
            ASSERT_FALSE(beforeError || afterError) << "cannot read " << tally;
            EXPECT_LT(after - before, kFewDozenForks)
                << "the chain forked " << after - before << " times in the second after the deadline\n"
                << recordsNaming(log, c.program) << daemon->console();
            EXPECT_TRUE(eventually([&] { return blockRecorded(log, c.program); }, 10s))
                << "no block of " << c.program << " in " << log.file() << "\n" << recordsNaming(log, c.program);
        }
        // Whatever is left of the chain ends with its lease, before the next one starts.
        std::this_thread::sleep_for(50ms);
        endEveryProcessOf(uid());
    }
}

}  // namespace hidden_programs
}  // namespace norvale::e2e
