// A child's daily limit running out, end to end: the real daemon on a policy that gives a real
// child account's game five minutes a day, of which the engine's saved state says nearly all are
// used. The game started as the child starts programs runs until the rest is used up and is then
// asked to close, within a second of its limit; a game that will not close is killed; a program in a folder the policy blocks,
// and one the child copied to a folder anyone can write to, end at their start; a trusted script
// that starts an allowed program keeps it running. Usage is flushed to the log and to the engine's
// saved state, and the child's account is remembered as seen.
//
// The limit counts foreground and background time alike, however the daemon judges which program
// is in front; and the daemon reads no console sessions (a test-build switch): the child is never signed in at a
// console, and the daemon would pause the usage of a child not signed in.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_reachable.hpp"
#include "support/daemon_under_test.hpp"
#include "support/started_programs.hpp"
#include "support/time_limits.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int limitMinutes = 5;         // the engine takes limits in steps of five minutes
constexpr int usedBeforeSeconds = 295;  // so five seconds of the game's time are left
constexpr int usedUpAfterSeconds = limitMinutes * 60 - usedBeforeSeconds;
constexpr int graceSeconds = 1;  // between the request to close and the kill

// The policy for the child `uid`: "kidgame" allowed from `games` with a daily limit counting
// foreground and background time, and "sidegame" blocked wherever it lies under `blocked`.
std::string limitPolicy(uid_t uid, const fs::path& games, const fs::path& blocked) {
    const Json kidgame = limitedGameRule(games, limitMinutes);
    const Json sidegame = {{"rule_id", "e2e-sidegame"},
                           {"tracking_key", "app:sidegame"},
                           {"display_name", "sidegame"},
                           {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", "sidegame"}}})},
                           {"blocked_path_prefixes", Json::array({blocked.string()})}};
    return Json{{"schema_version", 1},
                {"type", "policy_bundle"},
                {"device_id", "e2e-computer"},
                {"policy_revision", 1},
                {"policy_updated_at", "2026-01-05T08:00:00Z"},
                {"policy_hash", "sha256:e2e-usage-limit"},
                {"child_policy_sets",
                 Json::array({{{"subject_platform_id", std::to_string(uid)},
                               {"compiled_app_rules", Json::array({kidgame, sidegame})}}})}}
        .dump(2);
}

// Copies the program `from` to `to`, owned by root and writable by root only.
void installProgram(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    installForEveryone(from, to);
}

// A file the child makes, removed when the test ends however it ends.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(fs::path file) : file_(std::move(file)) {}
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove(file_, ignored);
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    const fs::path& path() const { return file_; }

private:
    fs::path file_;
};

// A name for the child's copy in /tmp that no other run uses.
fs::path freshTemporaryCopy() {
    std::random_device random;
    char name[32];
    std::snprintf(name, sizeof name, "nve2ecopy%06x", static_cast<unsigned>(random()) & 0xffffffu);
    return fs::path("/tmp") / name;
}

TEST(UsageLimitTest, TheChildsProgramsEndWhenTheLimitIsUsedUpOrTheirPlaceIsNotAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon ending its programs";

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const gid_t gid = (*account)->gid();
    const std::string subject = std::to_string(uid);

    // The test's own folders, root's and readable by all: the games, a folder the policy blocks,
    // and a trusted folder holding a root-owned script.
    const platform::testing::TemporaryFolder programs;
    openToEveryone(programs.path());
    const fs::path games = programs / "games";
    const fs::path blocked = programs / "blocked";
    const fs::path trusted = programs / "trusted";
    const fs::path kidgame = games / "kidgame";
    const fs::path calmapp = games / "calmapp";
    const fs::path sidegame = blocked / "sidegame";
    const fs::path wrapper = trusted / "start-calmapp.sh";
    installProgram("/usr/bin/sleep", kidgame);
    installProgram("/usr/bin/sleep", calmapp);
    installProgram("/usr/bin/sleep", sidegame);
    // The shell runs a short command first, so that the daemon sees it as the script's interpreter
    // before it turns into the allowed program.
    programs.write(wrapper.lexically_relative(programs.path()),
                   "#!/bin/sh\n/usr/bin/sleep 1\nexec " + calmapp.string() + " 600\n");
    fs::permissions(wrapper, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);

    const Json monitoring = {
        {"gracefulCloseSeconds", graceSeconds},
        {"childExecutionAllowedPathPrefixes", Json::array({games.string() + "/", trusted.string() + "/"})}};
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = monitoring,
                                          .policyBundle = limitPolicy(uid, games, blocked),
                                          .engineSnapshot = engineSnapshotWithUsedTime(
                                              uid, {{"app:kidgame", "background_seconds", usedBeforeSeconds}}),
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", 60s)) << vantor.console();
    EXPECT_NE(vantor.console().find("Restored policy core snapshot."), std::string::npos) << vantor.console();
    // Programs start after the first sweep, so their own starts decide (see blocked_program_test).
    const DiagnosticLog log = vantor.diagnosticLog();
    ASSERT_TRUE(log.awaitPayload("process_decision", DiagnosticLog::with({{"source", "sweep"}, {"decision", "ok"}}),
                                 60s))
        << vantor.console();

    // Declared after the account: every program is ended before the account is removed.
    StartedPrograms started;

    {
        SCOPED_TRACE("the game runs until its time is used up, then closes when asked, at once");
        // The game's time counts from its start, so its limit comes five seconds after it.
        const auto startedAt = std::chrono::steady_clock::now();
        const auto pid = started.start(uid, gid, kidgame, {"600"});
        ASSERT_TRUE(pid);
        const auto end = started.awaitEnd(*pid, 90s);
        ASSERT_TRUE(end) << "the game still runs after its limit\n" << vantor.console();
        EXPECT_EQ(end->signal, SIGTERM);
        const auto ranFor = std::chrono::steady_clock::now() - startedAt;
        EXPECT_LE(ranFor, std::chrono::seconds(usedUpAfterSeconds) + 1s + std::chrono::seconds(graceSeconds))
            << "the game ran " << std::chrono::duration<double>(ranFor).count() << " s: it was not ended within a "
            << "second of its limit and the grace\n" << vantor.console();
        for (const char* action : {"graceful_close_requested", "process_already_exited"}) {
            const Json fields = {{"process_id", *pid}, {"action", action}, {"user_sid", subject}};
            EXPECT_TRUE(log.awaitPayload("block_action", DiagnosticLog::with(fields), 30s))
                << "no block_action " << action << " in " << log.file();
        }
        // It was ended by the quota check that found the limit used up, not when it started.
        const Json atStart = {{"source", "process_start"}, {"process_id", *pid}};
        for (const Json& decision : log.payloads("process_decision")) {
            EXPECT_FALSE(DiagnosticLog::with(atStart)(decision) && decision.value("action_count", 0) > 0)
                << "the game was ended at its start: " << decision.dump();
        }
        EXPECT_TRUE(log.awaitPayload("process_decision",
                                     DiagnosticLog::with({{"source", "quota_check"},
                                                          {"subject_platform_id", subject},
                                                          {"tracking_key", "app:kidgame"},
                                                          {"action_type", "terminate_processes"}}),
                                     30s))
            << "no terminating quota check in " << log.file();
    }

    {
        SCOPED_TRACE("a game that ignores the request to close is killed after the grace");
        const auto pid = started.start(uid, gid, kidgame, {"600"}, StartedPrograms::OnTerminate::ignore);
        ASSERT_TRUE(pid);
        const auto end = started.awaitEnd(*pid, 60s);
        ASSERT_TRUE(end) << "the game that ignores SIGTERM still runs\n" << vantor.console();
        EXPECT_EQ(end->signal, SIGKILL);
        const Json fields = {{"process_id", *pid}, {"action", "process_killed"}, {"user_sid", subject}};
        EXPECT_TRUE(log.awaitPayload("block_action", DiagnosticLog::with(fields), 30s))
            << "no block_action process_killed in " << log.file();
    }

    {
        SCOPED_TRACE("a program in a folder the policy blocks ends at its start");
        const auto pid = started.start(uid, gid, sidegame, {"600"});
        ASSERT_TRUE(pid);
        const auto end = started.awaitEnd(*pid, 60s);
        ASSERT_TRUE(end) << "the program in the blocked folder still runs\n" << vantor.console();
        EXPECT_EQ(end->signal, SIGTERM);
        const Json fields = {{"source", "process_start"}, {"process_id", *pid}, {"decision", "blocked_path_prefix"}};
        EXPECT_TRUE(log.awaitPayload("process_decision", DiagnosticLog::with(fields), 30s))
            << "no process_decision blocked_path_prefix in " << log.file();
    }

    // The script is started before the copy below: the daemon handles starts in order, so once the
    // copy has been judged, the script's start has been judged too.
    const auto wrapped = started.start(uid, gid, "/usr/bin/sh", {wrapper.string()});
    ASSERT_TRUE(wrapped);

    {
        SCOPED_TRACE("a copy the child makes where anyone can write is ended by the guard");
        const RemovedAtEnd copy(freshTemporaryCopy());
        const auto copier = started.start(uid, gid, "/usr/bin/cp", {"/usr/bin/sleep", copy.path().string()});
        ASSERT_TRUE(copier);
        const auto copied = started.awaitEnd(*copier, 30s);
        ASSERT_TRUE(copied && copied->exitStatus == 0) << "cp did not copy sleep to " << copy.path();
        struct stat info {};
        ASSERT_EQ(::stat(copy.path().c_str(), &info), 0);
        ASSERT_EQ(info.st_uid, uid) << "the copy is not the child's";

        const auto pid = started.start(uid, gid, copy.path(), {"600"});
        ASSERT_TRUE(pid);
        const auto end = started.awaitEnd(*pid, 60s);
        ASSERT_TRUE(end) << "the child's copy in /tmp still runs\n" << vantor.console();
        const Json fields = {{"subject_platform_id", subject},
                             {"process_id", *pid},
                             {"reason_code", "blocked_user_writable_path"},
                             {"normalized_path", copy.path().string()}};
        EXPECT_TRUE(log.awaitPayload("child_execution_guard_block", DiagnosticLog::with(fields), 30s))
            << "no child_execution_guard_block for " << copy.path() << " in " << log.file();
    }

    {
        SCOPED_TRACE("a trusted script that starts an allowed program keeps it running");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!StartedPrograms::runs(*wrapped, calmapp) && std::chrono::steady_clock::now() < deadline) {
            ASSERT_FALSE(started.awaitEnd(*wrapped, 50ms)) << "the script ended\n" << vantor.console();
        }
        ASSERT_TRUE(StartedPrograms::runs(*wrapped, calmapp)) << "the script never started " << calmapp;
        // Longer than the grace a termination would have been given.
        EXPECT_FALSE(started.awaitEnd(*wrapped, 3s)) << "the allowed program was ended\n" << vantor.console();
        for (const Json& block : log.payloads("child_execution_guard_block")) {
            EXPECT_NE(block.value("process_id", std::int64_t{0}), *wrapped) << block.dump();
        }
    }

    {
        SCOPED_TRACE("usage is flushed to the log and to the engine's saved state; the child is seen");
        // The first flush after the limit ran out (an earlier one may have found time left).
        const Json accrued = {{"source", "usage_flush"},
                              {"subject_platform_id", subject},
                              {"tracking_key", "app:kidgame"},
                              {"remaining_seconds", 0}};
        const auto usage = log.awaitPayload("usage_accrued", DiagnosticLog::with(accrued), 90s);
        ASSERT_TRUE(usage) << "no usage_accrued for the used-up game in " << log.file() << "\n" << vantor.console();
        EXPECT_GE(usage->value("billable_seconds", 0), limitMinutes * 60) << usage->dump();
        EXPECT_EQ(usage->value("daily_limit_seconds", 0), limitMinutes * 60) << usage->dump();

        // The flush that wrote the record saved the engine's state first.
        const Json snapshot = Json::parse(
            platform::testing::TemporaryFolder::read(vantor.dataRoot() / "state/policy-core-snapshot.json"), nullptr,
            /*allow_exceptions=*/false);
        ASSERT_TRUE(snapshot.is_object()) << "no engine snapshot after the flush";
        EXPECT_TRUE(snapshot.contains("exported_at_utc")) << "the snapshot is still the one the test wrote";
        bool counted = false;
        for (const Json& bucket : snapshot.value("usage_buckets", Json::array())) {
            if (bucket.value("subject_platform_id", "") == subject &&
                bucket.value("tracking_key", "") == "app:kidgame" && bucket.value("usage_date", "") == localDate(0)) {
                const Json& used = bucket["usage"];
                const int seconds = used.value("foreground_seconds", 0) + used.value("background_seconds", 0);
                counted = seconds >= limitMinutes * 60;
            }
        }
        EXPECT_TRUE(counted) << "the snapshot does not hold the game's used-up time: " << snapshot.dump();

        const Json seen = Json::parse(
            platform::testing::TemporaryFolder::read(vantor.dataRoot() / "state/seen-local-accounts.json"), nullptr,
            /*allow_exceptions=*/false);
        ASSERT_TRUE(seen.is_object()) << "no seen-local-accounts.json";
        EXPECT_TRUE(seen.contains("records") && seen["records"].contains(subject)) << seen.dump();
    }

    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e
