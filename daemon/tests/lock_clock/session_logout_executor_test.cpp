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

// Remembers what it was asked to run and answers as told.
class RecordingRunner final : public platform::ProgramRunner {
public:
    struct Call {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        std::chrono::milliseconds limit;
    };
    std::expected<platform::ProgramEnd, platform::SpawnError> run(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  std::chrono::milliseconds limit) override {
        calls.push_back({program, arguments, limit});
        return platform::ProgramEnd{.exitStatus = 0};
    }
    std::vector<Call> calls;
};

class SessionLogoutExecutorTest : public ::testing::Test {
protected:
    SessionLogoutExecutor executor(SessionLogoutExecutor::Settings settings, platform::ProgramRunner& runner) {
        return SessionLogoutExecutor(std::move(settings), diagnostics, runner, &log);
    }

    SessionLogoutExecutor::Settings realRun(std::filesystem::path tool) {
        return {.dryRun = false, .tool = std::move(tool)};
    }

    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = root.write(name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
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
    RecordingRunner recorder;
    platform::SpawningProgramRunner spawner;
};

TEST_F(SessionLogoutExecutorTest, DryRunOnlyLogsAndRecordsTheCommand) {
    for (const std::string subject : {"1001", "+1001"}) {
        SessionLogoutExecutor dry = executor({}, recorder);
        dry.enforceLogout(subject, "device lock owed; EM has never polled");
    }
    EXPECT_TRUE(recorder.calls.empty());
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
        SessionLogoutExecutor run = executor({.dryRun = dryRun, .firstPersonUid = 1000}, recorder);
        for (const std::string subject : {"", " 1001", "1001a", "4294967296", "-5", "0", "-0", "999", "+999"}) {
            run.enforceLogout(subject, "r");
            EXPECT_EQ(logLines().back(), "fallback skipped: subject " + subject + " is not a numeric UID");
        }
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(records().empty());

    executor({.dryRun = false, .firstPersonUid = 1000}, recorder).enforceLogout("1000", "r");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::string>{"terminate-user", "1000"}));
}

TEST_F(SessionLogoutExecutorTest, RunsTheLoginManagersToolForFiveSecondsAtMost) {
    const SessionLogoutExecutor::Settings defaults;
    EXPECT_TRUE(defaults.dryRun);
    MonitoringOptions options;
    options.deviceLockFallbackDryRun = false;
    auto settings = SessionLogoutExecutor::Settings::from(options);
    EXPECT_FALSE(settings.dryRun);
    EXPECT_GE(settings.firstPersonUid, 1u);
    settings.firstPersonUid = 1000;

    executor(settings, recorder).enforceLogout("+01001", "r");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].program, "/usr/bin/loginctl");
    EXPECT_EQ(recorder.calls[0].arguments, (std::vector<std::string>{"terminate-user", "1001"}));
    EXPECT_EQ(recorder.calls[0].limit, 5s);
}

TEST_F(SessionLogoutExecutorTest, TheToolsEndGivesTheRecord) {
    struct Case {
        const char* name;
        std::string body;
        bool succeeded;
        std::string logTail;
    };
    const Case cases[] = {
        {"exit 0", "exit 0\n", true, "` status=0 (reason: r)"},
        {"exit 3", "exit 3\n", false, "` status=3 (reason: r)"},
        {"killed by a signal", "kill -TERM $$\n", false, "` ended by signal 15 (reason: r)"},
        {"hangs", "exec sleep 300\n", false, "` did not end within 0.2 s and was killed (reason: r)"},
    };
    for (const auto& c : cases) {
        auto settings = realRun(script("loginctl", c.body));
        settings.toolTimeLimit = 200ms;
        executor(settings, spawner).enforceLogout("1001", "r");
        const auto lines = records();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back()["event"], "device_lock_fallback_enforced") << c.name;
        EXPECT_EQ(lines.back()["payload"], (Json{{"subject_platform_id", "1001"},
                                                 {"action", "loginctl terminate-user 1001"},
                                                 {"reason", "r"},
                                                 {"dry_run", false},
                                                 {"succeeded", c.succeeded}}))
            << c.name;
        EXPECT_EQ(logLines().back(), "device-lock fallback `loginctl terminate-user 1001" + c.logTail) << c.name;
    }
}

TEST_F(SessionLogoutExecutorTest, AToolThatCannotStartIsAnErrorRecord) {
    executor(realRun(root / "missing/loginctl"), spawner).enforceLogout("1001", "r");
    const auto lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "device_lock_fallback_error");
    EXPECT_EQ(lines[0]["payload"]["succeeded"], false);
    EXPECT_EQ(lines[0]["payload"]["dry_run"], false);
    EXPECT_EQ(logLines().back(),
              "device-lock fallback `loginctl terminate-user 1001` failed: No such file or directory");
}

}  // namespace
}  // namespace norvale::daemon
