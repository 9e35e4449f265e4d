// The screen-time limit without the child's own session agent, end to end: the real daemon, a real
// child account, and the login manager faked on a bus of the test's own, which the daemon takes for
// the system bus. The daemon learns from the login manager alone which child is at the machine, so
// a child who never starts the agent, or kills it, is still held to the limit: with the device's
// time used up and the log-out fallback on, the lock failure is recorded and the login manager is
// asked to end the child's sessions. A child signed in on a text console or over a remote shell is
// at the machine too: its use is counted and a limited program ends at its limit. Where no login
// manager answers, a child whose programs run is at the machine for the fallback as for the count.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/fake_login_manager.hpp"
#include "norvale/platform/testing/private_bus.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_reachable.hpp"
#include "support/daemon_under_test.hpp"
#include "support/eventually.hpp"
#include "support/started_programs.hpp"
#include "support/time_limits.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using platform::LoginSession;

constexpr int sessionsLimitMinutes = 5;  // the engine takes limits in steps of five minutes
constexpr auto sessionsStartLimit = 60s;

// The child `uid`'s policy: `rules` as its app rules and, when given, a device limit.
std::string sessionsChildPolicy(uid_t uid, const Json& rules, std::optional<int> deviceLimitMinutes = std::nullopt) {
    Json child = {{"subject_platform_id", std::to_string(uid)}, {"compiled_app_rules", rules}};
    if (deviceLimitMinutes) child["screen_time_policy"] = {{"device_daily_limit_minutes", *deviceLimitMinutes}};
    return Json{{"schema_version", 1},
                {"type", "policy_bundle"},
                {"device_id", "e2e-computer"},
                {"policy_revision", 1},
                {"policy_updated_at", "2026-01-05T08:00:00Z"},
                {"policy_hash", "sha256:e2e-console-sessions"},
                {"child_policy_sets", Json::array({child})}}
        .dump(2);
}

// One session of the child's as the login manager lists it: on seat0 and in front, or on no seat.
LoginSession sessionOfChild(const ChildAccount& child, std::string type, bool onSeat0) {
    return {.id = "7",
            .uid = static_cast<std::uint32_t>(child.uid()),
            .userName = child.name(),
            .seat = onSeat0 ? "seat0" : "",
            .type = std::move(type),
            .sessionClass = "user",
            .state = "active",
            .active = onSeat0};
}

// The daemon's cloud events of `kind`, oldest first: those in the outbox's file and those its
// journal added since.
std::vector<Json> outboxEventsOfKind(const fs::path& dataRoot, const std::string& kind) {
    std::vector<Json> out;
    const fs::path file = dataRoot / "state/vantor-events-outbox.json";
    const Json snapshot = Json::parse(platform::testing::TemporaryFolder::read(file), nullptr, false);
    if (snapshot.is_object()) {
        for (const Json& stored : snapshot.value("events", Json::array())) {
            if (stored["event"].value("kind", "") == kind) out.push_back(stored["event"]);
        }
    }
    std::ifstream journal(file.string() + ".journal");
    for (std::string line; std::getline(journal, line);) {
        const Json change = Json::parse(line, nullptr, false);
        if (!change.is_object() || !change.contains("appended")) continue;
        if (change["appended"]["event"].value("kind", "") == kind) out.push_back(change["appended"]["event"]);
    }
    return out;
}

// A fresh child account for each test, which the daemon logs out or whose programs it ends.
class ConsoleSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and a daemon acting on it";
        auto made = ChildAccount::create();
        ASSERT_TRUE(made) << made.error();
        account = std::move(*made);
        subject = std::to_string(account->uid());
    }

    // The daemon with `monitoring`, the child's device time already used up today, and `bus` as the
    // system bus where the login manager is asked for (or found missing).
    std::expected<std::unique_ptr<DaemonUnderTest>, std::string> startWithDeviceTimeUsedUp(const Json& monitoring,
                                                                                            const std::string& bus) const {
        return DaemonUnderTest::start(
            {.program = NORVALE_VANTOR_MR_PATH,
             .monitoring = monitoring,
             .policyBundle = sessionsChildPolicy(account->uid(), Json::array(), sessionsLimitMinutes),
             .engineSnapshot = engineSnapshotWithUsedTime(
                 account->uid(), {{"screen:device", "foreground_seconds", sessionsLimitMinutes * 60}}),
             .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus}});
    }

    std::unique_ptr<ChildAccount> account;
    std::string subject;
};

TEST_F(ConsoleSessionsTest, AChildWithoutItsAgentIsLoggedOutWhenTheDeviceTimeIsUsedUp) {
    const ChildAccount& child = *account;

    // The child at a desktop of its own, with no agent running in it.
    const platform::testing::PrivateBus bus;
    const platform::testing::FakeLoginManager loginManager(bus.address(), {sessionOfChild(child, "x11", true)});

    constexpr int ackTimeoutSeconds = 3;
    const Json monitoring = {{"enableRootLockFallback", true},
                             {"deviceLockFallbackDryRun", false},
                             {"deviceLockAckTimeoutSeconds", ackTimeoutSeconds},
                             {"liveQuotaCheckIntervalSeconds", 1}};
    auto daemon = startWithDeviceTimeUsedUp(monitoring, bus.address());
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", sessionsStartLimit)) << vantor.console();
    const auto workerStarted = std::chrono::steady_clock::now();

    // The agent never polled: there is no silence to wait out, so the failure comes with the first
    // quota checks, within the time an agent would have had to answer (with room for a busy machine).
    std::vector<Json> failures;
    ASSERT_TRUE(eventually([&] { return !(failures = outboxEventsOfKind(vantor.dataRoot(), "lock_failed")).empty(); },
                           sessionsStartLimit))
        << "no lock failure recorded\n" << vantor.console();
    EXPECT_LE(std::chrono::steady_clock::now() - workerStarted, std::chrono::seconds(ackTimeoutSeconds + 5));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["platformAccountId"], subject);
    EXPECT_EQ(failures[0]["details"], (Json{{"error", "em_not_polling"}, {"reason_code", "screen_time_exhausted"}}));

    const DiagnosticLog log = vantor.diagnosticLog();
    const auto fallback = log.awaitPayload("device_lock_fallback_enforced",
                                           DiagnosticLog::with({{"subject_platform_id", subject}}), sessionsStartLimit);
    ASSERT_TRUE(fallback) << "no log-out fallback in " << log.file() << "\n" << vantor.console();
    EXPECT_EQ(*fallback, (Json{{"subject_platform_id", subject},
                               {"action", "loginctl terminate-user " + subject},
                               {"reason", "device lock owed; EM has never polled"},
                               {"dry_run", false},
                               {"succeeded", true}}));
    EXPECT_EQ(loginManager.terminatedUsers(), std::vector<std::uint32_t>{static_cast<std::uint32_t>(child.uid())});

    // Logged out, the child is no longer at the machine: nothing more is asked of the manager.
    EXPECT_TRUE(log.awaitPayload("session_lock_state_changed",
                                 DiagnosticLog::with({{"user_sid", subject}, {"lock_source", "not_signed_in"}}),
                                 sessionsStartLimit))
        << vantor.console();
    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
    EXPECT_EQ(loginManager.terminatedUsers().size(), 1u);
    EXPECT_EQ(outboxEventsOfKind(vantor.dataRoot(), "lock_failed").size(), 1u);
}

TEST_F(ConsoleSessionsTest, WithoutALoginManagerAChildWhoseProgramsRunGetsTheDryRunLogOut) {
    const ChildAccount& child = *account;

    // A bus on which no login manager answers: the daemon counts the child's running programs as
    // time at the machine, and the log-out fallback (in its shipped dry run) follows the same view.
    const platform::testing::PrivateBus bus;
    auto daemon =
        startWithDeviceTimeUsedUp({{"enableRootLockFallback", true}, {"liveQuotaCheckIntervalSeconds", 1}}, bus.address());
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", sessionsStartLimit)) << vantor.console();

    // Two programs: the used-up device time ends the one its use is counted on at a quota check,
    // and the child stays at the machine with the other.
    StartedPrograms started;
    ASSERT_TRUE(started.start(child.uid(), child.gid(), "/usr/bin/sleep", {"600"}));
    ASSERT_TRUE(started.start(child.uid(), child.gid(), "/usr/bin/sleep", {"601"}));

    const DiagnosticLog log = vantor.diagnosticLog();
    const auto fallback = log.awaitPayload("device_lock_fallback_dry_run",
                                           DiagnosticLog::with({{"subject_platform_id", subject}}), sessionsStartLimit);
    ASSERT_TRUE(fallback) << "no dry-run log-out in " << log.file() << "\n" << vantor.console();
    EXPECT_EQ(*fallback, (Json{{"subject_platform_id", subject},
                               {"action", "loginctl terminate-user " + subject},
                               {"reason", "device lock owed; EM has never polled"},
                               {"dry_run", true}}));
    EXPECT_EQ(outboxEventsOfKind(vantor.dataRoot(), "lock_failed").size(), 1u);
    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

TEST_F(ConsoleSessionsTest, UseOnATextConsoleOrOverARemoteShellIsCountedAndALimitedProgramEndsAtItsLimit) {
    const ChildAccount& child = *account;

    const platform::testing::TemporaryFolder programs;
    openToEveryone(programs.path());
    const fs::path games = programs / "games";
    const fs::path kidgame = games / "kidgame";
    fs::create_directories(games);
    installForEveryone("/usr/bin/sleep", kidgame);
    openToEveryone(games);
    // Five minutes a day (no agent tells which program is in front), of which all but five seconds
    // are used.
    const Json kidgameRule = limitedGameRule(games, sessionsLimitMinutes);

    struct Case {
        const char* name;
        LoginSession session;
    };
    const Case cases[] = {
        {"a text console in front", sessionOfChild(child, "tty", true)},
        {"a remote shell", sessionOfChild(child, "tty", false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::testing::PrivateBus bus;
        const platform::testing::FakeLoginManager loginManager(bus.address(), {c.session});
        auto daemon = DaemonUnderTest::start(
            {.program = NORVALE_VANTOR_MR_PATH,
             .monitoring = {{"gracefulCloseSeconds", 1},
                            {"usageFlushIntervalSeconds", 2},
                            {"childExecutionAllowedPathPrefixes", Json::array({games.string() + "/"})}},
             .policyBundle = sessionsChildPolicy(child.uid(), Json::array({kidgameRule})),
             .engineSnapshot = engineSnapshotWithUsedTime(
                 child.uid(), {{"app:kidgame", "background_seconds", sessionsLimitMinutes * 60 - 5}}),
             .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()}});
        ASSERT_TRUE(daemon) << daemon.error();
        DaemonUnderTest& vantor = **daemon;
        const DiagnosticLog log = vantor.diagnosticLog();
        // The child counts as at the machine, and the first sweep is done, before the game starts.
        ASSERT_TRUE(log.awaitPayload("session_lock_state_changed",
                                     DiagnosticLog::with({{"user_sid", subject},
                                                          {"lock_source", "on_console"},
                                                          {"is_locked", false}}),
                                     sessionsStartLimit))
            << "the child's session is not on the console\n" << vantor.console();
        ASSERT_TRUE(log.awaitPayload("process_decision",
                                     DiagnosticLog::with({{"source", "sweep"}, {"decision", "ok"}}), sessionsStartLimit))
            << vantor.console();

        StartedPrograms started;
        const auto pid = started.start(child.uid(), child.gid(), kidgame, {"600"});
        ASSERT_TRUE(pid);
        const auto end = started.awaitEnd(*pid, 90s);
        ASSERT_TRUE(end) << "the game still runs after its limit\n" << vantor.console();
        EXPECT_EQ(end->signal, SIGTERM);

        const auto usage = log.awaitPayload(
            "usage_accrued",
            DiagnosticLog::with({{"subject_platform_id", subject}, {"tracking_key", "app:kidgame"},
                                 {"remaining_seconds", 0}}),
            sessionsStartLimit);
        ASSERT_TRUE(usage) << "no used-up usage_accrued for the game in " << log.file();
        EXPECT_GE(usage->value("billable_seconds", 0), sessionsLimitMinutes * 60) << usage->dump();
        EXPECT_EQ(vantor.stop(), 0) << vantor.console();
    }
}

}  // namespace
}  // namespace norvale::e2e
