#include "lock_clock/session_logout_executor.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using Json = contracts::coding::Json;

// Remembers whom it was asked to log out and answers as told.
class RecordingTerminator final : public platform::LoginSessionTerminator {
public:
    std::expected<void, platform::TerminateFailure> terminateUser(std::uint32_t uid) const override {
        calls.push_back(uid);
        return answer;
    }
    std::expected<void, platform::TerminateFailure> answer{};
    mutable std::vector<std::uint32_t> calls;
};

class SessionLogoutExecutorTest : public ::testing::Test {
protected:
    SessionLogoutExecutor executor(SessionLogoutExecutor::Settings settings) {
        return SessionLogoutExecutor(settings, diagnostics, terminator, &log);
    }

    std::vector<Json> records() const {
        std::vector<Json> out;
        std::ifstream in(root / "logs/monitor.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }

    std::vector<std::string> logLines() const { return log.messages("device-lock-fallback"); }

    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "logs/monitor.jsonl"}, clock, ::norvale::daemon::testing::systemFiles()};
    platform::CapturingLogSink log;
    RecordingTerminator terminator;
};

TEST_F(SessionLogoutExecutorTest, DryRunOnlyLogsAndRecordsTheCommand) {
    for (const std::string subject : {"1001", "+1001"}) {
        SessionLogoutExecutor dry = executor({});
        dry.enforceLogout(subject, "device lock owed; EM has never polled");
    }
    EXPECT_TRUE(terminator.calls.empty());
    const auto lines = records();
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["event"], "device_lock_fallback_dry_run");
        EXPECT_EQ(lines[i]["payload"], (Json{{"subject_platform_id", i == 0 ? "1001" : "+1001"},
                                             {"action", "loginctl terminate-user 1001"},
                                             {"reason", "device lock owed; EM has never polled"},
                                             {"dry_run", true}}));
    }
    EXPECT_EQ(logLines().at(0),
              "DRY-RUN device-lock fallback for uid 1001: would run `loginctl terminate-user 1001` "
              "(reason: device lock owed; EM has never polled)");
}

TEST_F(SessionLogoutExecutorTest, SubjectsThatAreNoPersonsUidAreSkippedWithoutARecord) {
    for (const bool dryRun : {true, false}) {
        SessionLogoutExecutor run = executor({.dryRun = dryRun, .firstPersonUid = 1000});
        for (const std::string subject : {"", " 1001", "1001a", "4294967296", "-5", "0", "-0", "999", "+999"}) {
            run.enforceLogout(subject, "r");
            EXPECT_EQ(logLines().back(), "fallback skipped: subject " + subject + " is not a numeric UID");
        }
    }
    EXPECT_TRUE(terminator.calls.empty());
    EXPECT_TRUE(records().empty());

    executor({.dryRun = false, .firstPersonUid = 1000}).enforceLogout("1000", "r");
    EXPECT_EQ(terminator.calls, std::vector<std::uint32_t>{1000});
}

TEST_F(SessionLogoutExecutorTest, AsksTheLoginManagerToEndTheChildsSessions) {
    const SessionLogoutExecutor::Settings defaults;
    EXPECT_TRUE(defaults.dryRun);
    MonitoringOptions options;
    options.deviceLockFallbackDryRun = false;
    auto settings = SessionLogoutExecutor::Settings::from(options);
    EXPECT_FALSE(settings.dryRun);
    EXPECT_GE(settings.firstPersonUid, 1u);
    settings.firstPersonUid = 1000;

    executor(settings).enforceLogout("+01001", "r");
    EXPECT_EQ(terminator.calls, std::vector<std::uint32_t>{1001});
}

TEST_F(SessionLogoutExecutorTest, TheManagersAnswerGivesTheRecord) {
    struct Case {
        const char* name;
        std::expected<void, platform::TerminateFailure> answer;
        std::string event;
        bool succeeded;
        std::string logTail;
    };
    const Case cases[] = {
        {"sessions ended", {}, "device_lock_fallback_enforced", true, "` done (reason: r)"},
        {"refused",
         std::unexpected(platform::TerminateFailure{.answered = true, .message = "org.freedesktop.DBus.Error.AccessDenied: no"}),
         "device_lock_fallback_enforced", false,
         "` refused: org.freedesktop.DBus.Error.AccessDenied: no (reason: r)"},
        {"out of reach", std::unexpected(platform::TerminateFailure{.answered = false, .message = "no bus"}),
         "device_lock_fallback_error", false, "` failed: no bus"},
    };
    for (const auto& c : cases) {
        terminator.answer = c.answer;
        executor({.dryRun = false, .firstPersonUid = 1000}).enforceLogout("1001", "r");
        const auto lines = records();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back()["event"], c.event) << c.name;
        EXPECT_EQ(lines.back()["payload"], (Json{{"subject_platform_id", "1001"},
                                                 {"action", "loginctl terminate-user 1001"},
                                                 {"reason", "r"},
                                                 {"dry_run", false},
                                                 {"succeeded", c.succeeded}}))
            << c.name;
        EXPECT_EQ(logLines().back(), "device-lock fallback `loginctl terminate-user 1001" + c.logTail) << c.name;
    }
    EXPECT_EQ(terminator.calls, (std::vector<std::uint32_t>{1001, 1001, 1001}));
}

}  // namespace
}  // namespace norvale::daemon
