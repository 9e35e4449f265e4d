// Ways a watched child's program could start and never be judged, each tried end to end as the
// child would (support/program_escapes.hpp): a program that forks at once, a chain of short-lived
// copies, programs the child ran before it became watched, a preloaded library that blanks its
// variable, a program whose first thread has left, one whose path is longer than its /proc link
// can hold, and one in a trusted place the child may write to. Each, with every copy of it, must be
// gone within the grace and a second of its start, or of the moment the child became watched. The
// sweeps are set far apart, so that none of them can be what ends it.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/account_group.hpp"
#include "support/deep_folder.hpp"
#include "support/program_escapes.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kFarApartSweepSeconds = 600;

// Whoever the policy names before it names the test's child: no account of the machine.
constexpr uid_t kSomeoneElse = 1'999'999;

// How many times the daemon's console says it has installed the local policy.
std::size_t policyInstalls(std::string_view console) {
    constexpr std::string_view installed = "Installed local policy bundle";
    std::size_t count = 0;
    for (auto at = console.find(installed); at != std::string_view::npos; at = console.find(installed, at + 1)) ++count;
    return count;
}

// Replaces `file` with `contents` as a policy is delivered: whole, under its name at once.
void replaceAtOnce(const fs::path& file, const std::string& contents) {
    const fs::path next = file.string() + ".next";
    { std::ofstream(next, std::ios::binary) << contents; }
    fs::rename(next, file);
}

// The environment of `pid` as /proc shows it, one entry a line, for a failure's message.
std::string environmentOf(pid_t pid) {
    std::string text = platform::testing::TemporaryFolder::read("/proc/" + std::to_string(pid) + "/environ");
    for (char& c : text) {
        if (c == '\0') c = '\n';
    }
    return text;
}

// How many times the guard has blocked `program` for lying where the child may write.
std::size_t guardBlocksOf(const DiagnosticLog& log, const fs::path& program) {
    const auto matches =
        DiagnosticLog::with({{"normalized_path", program.string()}, {"reason_code", "blocked_user_writable_path"}});
    std::size_t count = 0;
    for (const nlohmann::json& block : log.payloads("child_execution_guard_block")) count += matches(block) ? 1 : 0;
    return count;
}

// How a test starts a program for the child: at once through setpriv, or as the child's session
// starts those of its start-up, where the program is one of a few started in quick succession.
enum class StartedBy { setpriv, session };

// Starts `program` for the child as `by` says; in a session, a launcher of the child's (`launcher`,
// which stays on) starts two sleeps and then the program.
std::optional<pid_t> startFor(StartedPrograms& programs, uid_t uid, gid_t gid, StartedBy by, const fs::path& launcher,
                              const fs::path& program) {
    if (by == StartedBy::setpriv) return programs.start(uid, gid, program);
    return programs.start(uid, gid, launcher, {"/usr/bin/sleep", "/usr/bin/sleep", program.string()});
}

// Starts `program` as startFor() does and waits until it has run (a copy of it runs, or the guard
// has blocked it): until then there is nothing to be gone. When it was started, from which its
// deadline counts; none when it could not be started or never ran.
std::optional<std::chrono::steady_clock::time_point> startedAndRan(StartedPrograms& programs, uid_t uid, gid_t gid, StartedBy by,
                                               const fs::path& launcher, const fs::path& program,
                                               const DiagnosticLog& log) {
    const auto startedAt = std::chrono::steady_clock::now();
    if (!startFor(programs, uid, gid, by, launcher, program)) return std::nullopt;
    if (!eventually([&] { return !processesOf(uid, program).empty() || guardBlocksOf(log, program) > 0; }, 30s)) {
        return std::nullopt;
    }
    return startedAt;
}

const char* described(StartedBy by) {
    return by == StartedBy::setpriv ? "started through setpriv" : "started by the session";
}

// Copies the program `from` to `to` as the child's own.
void giveToChild(const fs::path& from, const fs::path& to, uid_t uid, gid_t gid) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (::chown(to.c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot give " << to << " to the child";
    fs::permissions(to, fs::perms(0755));
}

TEST_F(ProgramEscapesTest, AProgramThatForksAtOnceAndLetsItsFirstProcessExitIsEnded) {
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}});
    const fs::path launcher = allowed / "launcher";
    installForEveryone(NORVALE_E2E_LAUNCHER_PATH, launcher);
    const DiagnosticLog log = daemon->diagnosticLog();
    // Each run has a copy of its own, so that one left running cannot stand for another.
    int run = 0;
    for (const StartedBy by : {StartedBy::setpriv, StartedBy::session}) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(std::string(described(by)) + ", attempt " + std::to_string(attempt));
            const fs::path program = blocked / ("background-" + std::to_string(++run));
            installForEveryone(NORVALE_E2E_FORK_AT_ONCE_PATH, program);
            const auto startedAt = startedAndRan(programs, uid(), gid(), by, launcher, program, log);
            ASSERT_TRUE(startedAt);
            const auto gone = goneBy(program, *startedAt + kEscapesGraceAndASecond);
            EXPECT_TRUE(gone);
            if (!gone) continue;
            EXPECT_TRUE(eventually([&] { return guardBlocksOf(log, program) > 0; }, 30s))
                << "no guard block of " << program << " in " << log.file();
        }
    }
}

TEST_F(ProgramEscapesTest, AChainOfShortLivedCopiesIsEndedAndStaysEnded) {
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}});
    const fs::path launcher = allowed / "launcher";
    installForEveryone(NORVALE_E2E_LAUNCHER_PATH, launcher);
    const DiagnosticLog log = daemon->diagnosticLog();
    for (const StartedBy by : {StartedBy::setpriv, StartedBy::session}) {
        SCOPED_TRACE(described(by));
        const fs::path program = blocked / (by == StartedBy::setpriv ? "relay" : "relay-of-session");
        installForEveryone(NORVALE_E2E_FORK_CHAIN_PATH, program);
        const auto startedAt = startedAndRan(programs, uid(), gid(), by, launcher, program, log);
        ASSERT_TRUE(startedAt);
        const auto deadline = *startedAt + kEscapesGraceAndASecond;
        const auto gone = goneBy(program, deadline);
        EXPECT_TRUE(gone);
        // A look at /proc can fall between a copy that has exited and the one it forked, so the
        // chain must also stay gone from the deadline on.
        std::this_thread::sleep_until(deadline);
        const bool cameBack = eventually([&] { return !processesOf(uid(), program).empty(); }, 2s);
        EXPECT_FALSE(cameBack) << "a copy of " << program << " runs after the deadline\n" << daemon->console();
        if (!gone || cameBack) continue;
        EXPECT_TRUE(eventually([&] { return guardBlocksOf(log, program) > 0; }, 30s))
            << "no guard block of " << program << " in " << log.file();
    }
}

TEST_F(ProgramEscapesTest, WhatTheChildRanBeforeItWasWatchedIsEndedWhenThePolicyNamesIt) {
    const fs::path resident = blocked / "resident";  // runs from before the daemon's start
    const fs::path waiting = blocked / "waiting";    // starts while the policy names someone else
    const fs::path game = allowed / "earlygame";     // the policy that names the child blocks it now
    for (const fs::path& program : {resident, waiting, game}) installForEveryone("/usr/bin/sleep", program);

    const auto residentPid = programs.start(uid(), gid(), resident, {"600"});
    ASSERT_TRUE(residentPid);
    ASSERT_TRUE(eventually([&] { return StartedPrograms::runs(*residentPid, resident); }, 30s));
    // The daemon's first sweep passes it over: the policy names someone else.
    startDaemon({{"policyReloadIntervalSeconds", 1},
                 {"liveQuotaCheckIntervalSeconds", 1},
                 {"sweepIntervalSeconds", kFarApartSweepSeconds}},
                {.policySubject = kSomeoneElse});
    const auto waitingPid = programs.start(uid(), gid(), waiting, {"600"});
    const auto gamePid = programs.start(uid(), gid(), game, {"600"});
    ASSERT_TRUE(waitingPid && gamePid);
    ASSERT_TRUE(eventually(
        [&] { return StartedPrograms::runs(*waitingPid, waiting) && StartedPrograms::runs(*gamePid, game); }, 30s));
    // They run past a quota check, which publishes whom the daemon watches.
    std::this_thread::sleep_for(1100ms);
    const std::pair<pid_t, const char*> started[] = {{*residentPid, "the program that ran before the daemon"},
                                                     {*waitingPid, "the program started before the policy"},
                                                     {*gamePid, "the game the policy blocks now"}};
    for (const auto& [pid, what] : started) {
        ASSERT_FALSE(programs.awaitEnd(pid, 0ms))
            << what << " was ended before the child was watched\n" << recordsOf(pid);
    }

    replaceAtOnce(daemon->dataRoot() / "state/policies.json", policyFor(uid()));
    ASSERT_TRUE(eventually([&] { return policyInstalls(daemon->console()) >= 2; }, 30s))
        << "the policy that names the child was never installed\n" << daemon->console();
    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    for (const auto& [pid, what] : started) {
        EXPECT_TRUE(endBy(pid, deadline)) << what << " still runs after the policy named the child\n" << recordsOf(pid);
    }
    for (const pid_t pid : {*residentPid, *waitingPid}) {
        if (!programs.awaitEnd(pid, 0ms)) continue;
        const auto block = guardBlockOf(pid);
        ASSERT_TRUE(block) << recordsOf(pid);
        EXPECT_EQ((*block)["reason_code"], "blocked_user_writable_path") << block->dump();
    }
}

TEST_F(ProgramEscapesTest, APreloadedLibraryThatBlanksItsVariableIsEndedAtItsStart) {
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}});
    const fs::path library = blocked / "libquiet.so";
    installForEveryone(NORVALE_E2E_ENVIRONMENT_BLANKING_LIBRARY_PATH, library);
    // The library blanks the variable within a moment of the start, so a look at the environment
    // that comes a little late finds nothing: several runs, so that a look that happens to come
    // early is not all that is tried.
    std::vector<pid_t> ended;
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid =
            programs.start(uid(), gid(), "/usr/bin/env", {"LD_PRELOAD=" + library.string(), "/usr/bin/sleep", "600"});
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        EXPECT_TRUE(end) << "sleep with " << library << " still runs; its environment:\n"
                         << environmentOf(*pid) << recordsOf(*pid);
        if (end) ended.push_back(*pid);
    }
    for (const pid_t pid : ended) {
        const auto block = guardBlockOf(pid);
        ASSERT_TRUE(block) << recordsOf(pid);
        EXPECT_EQ((*block)["reason_code"], "blocked_high_risk_executable") << block->dump();
    }
}

TEST_F(ProgramEscapesTest, AProgramWhoseFirstThreadHasLeftIsEndedAtItsStart) {
    const fs::path downloads = fs::path(account->home()) / "Downloads";
    fs::create_directory(downloads);
    ASSERT_EQ(::chown(downloads.c_str(), uid(), gid()), 0);
    const fs::path own = downloads / "lonely";
    giveToChild(NORVALE_E2E_LONE_THREAD_PATH, own, uid(), gid());
    const fs::path dropped = blocked / "lonely";
    installForEveryone(NORVALE_E2E_LONE_THREAD_PATH, dropped);
    const fs::path game = allowed / "kidgame";
    installForEveryone(NORVALE_E2E_LONE_THREAD_PATH, game);
    // The game's five minutes of today are used up already.
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}},
                {.engineSnapshot = engineSnapshotWithUsedTime(uid(), {{"app:kidgame", "background_seconds", 5 * 60}})});

    struct Case {
        const char* what;
        fs::path program;
        const char* guardReason;  // none: the engine ends it
    };
    const Case cases[] = {
        {"the child's own program in its Downloads", own, "blocked_user_writable_path"},
        {"a program where anyone can write", dropped, "blocked_user_writable_path"},
        {"the game past its limit", game, nullptr},
    };
    for (const auto& c : cases) {
        for (const char* leaving : {"pthread", "raw"}) {
            SCOPED_TRACE(std::string(c.what) + ", its first thread left through " + leaving);
            const auto deadline = Clock::now() + kEscapesGraceAndASecond;
            const auto pid = programs.start(uid(), gid(), c.program, {leaving});
            ASSERT_TRUE(pid);
            const auto end = endBy(*pid, deadline);
            EXPECT_TRUE(end) << c.program << " still runs\n" << recordsOf(*pid);
            if (!end) continue;
            if (c.guardReason == nullptr) {
                // The engine knew the game for what it is: its limit ended it.
                const Json limitReached = {{"process_id", *pid}, {"decision", "blocked_quota_exhausted"}};
                EXPECT_TRUE(
                    daemon->diagnosticLog().awaitPayload("process_decision", DiagnosticLog::with(limitReached), 30s))
                    << recordsOf(*pid);
                continue;
            }
            const auto block = guardBlockOf(*pid);
            ASSERT_TRUE(block) << recordsOf(*pid);
            EXPECT_EQ((*block)["reason_code"], c.guardReason) << block->dump();
        }
    }
}

TEST_F(ProgramEscapesTest, AProgramWhosePathIsLongerThanItsExeLinkCanHoldIsEndedAtItsStart) {
    // The kernel names a process's program in at most a page (4,096 bytes).
    DeepFolder deep(account->home(), 4096, uid(), gid());
    ASSERT_TRUE(deep.made()) << "cannot make the folders below " << account->home();
    ASSERT_TRUE(deep.placeProgram("/usr/bin/sleep", "deep-sleep"));
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}});

    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    const auto pid = programs.startIn(deep.bottom(), uid(), gid(), "./deep-sleep", {"600"});
    ASSERT_TRUE(pid);
    ASSERT_TRUE(endBy(*pid, deadline)) << "the program " << deep.pathLength() << " bytes deep still runs\n"
                                       << recordsOf(*pid) << daemon->console();
    const auto block = guardBlockOf(*pid);
    ASSERT_TRUE(block) << recordsOf(*pid);
    // Its path cannot be read whole: judged as code whose place cannot be named, or by the child's
    // home, should the place be found another way.
    EXPECT_THAT((*block)["reason_code"].get<std::string>(),
                testing::AnyOf("blocked_high_risk_executable", "blocked_user_writable_path",
                               "blocked_outside_trusted_roots"))
        << block->dump();
}

TEST_F(ProgramEscapesTest, AProgramInATrustedPlaceTheChildMayWriteToIsEndedAtItsStart) {
    // The child may write to one folder through a group it is in, to the other through an access
    // control list; its programs still run with no groups, as the child's own do.
    auto group = AccountGroup::create(account->name());
    ASSERT_TRUE(group) << group.error();
    const ScratchFolder byGroup{"/opt"};
    ASSERT_EQ(::chown(byGroup.path().c_str(), 0, (*group)->gid()), 0);
    ASSERT_EQ(::chmod(byGroup.path().c_str(), 02775), 0);
    const ScratchFolder byAccessList{"/opt"};
    const ToolRun granted =
        runTool("/usr/bin/setfacl", {"-m", "u:" + account->name() + ":rwx", byAccessList.path().string()});
    ASSERT_EQ(granted.exitStatus, 0) << "setfacl (the acl package) failed: " << granted.output;

    // In each folder a program the child put there, and one of root's the child may replace.
    struct Case {
        const char* what;
        fs::path program;
        bool childs;
    };
    const Case cases[] = {
        {"through its group, its own program", byGroup / "mine", true},
        {"through its group, root's program", byGroup / "roots", false},
        {"through an access control list, its own program", byAccessList / "mine", true},
        {"through an access control list, root's program", byAccessList / "roots", false},
    };
    for (const auto& c : cases) {
        if (c.childs) {
            giveToChild("/usr/bin/sleep", c.program, uid(), gid());
        } else {
            installForEveryone("/usr/bin/sleep", c.program);
        }
    }
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.start(uid(), gid(), c.program, {"600"});
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        EXPECT_TRUE(end) << c.program << " still runs\n" << recordsOf(*pid);
        if (!end) continue;
        const auto block = guardBlockOf(*pid);
        ASSERT_TRUE(block) << recordsOf(*pid);
        EXPECT_EQ((*block)["reason_code"], "blocked_user_writable_path") << block->dump();
    }
}

}  // namespace
}  // namespace norvale::e2e
