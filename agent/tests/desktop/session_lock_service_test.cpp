#include "desktop/session_lock_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvale/platform/system_log.hpp"
#include "support/fake_desktop.hpp"

namespace norvale::agent {
namespace {

using testing::FakeDesktop;
using testing::FakeDesktopOptions;

struct FakeRunner final : platform::ProgramRunner {
    struct Run {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        std::chrono::milliseconds limit;
    };
    std::expected<platform::ProgramEnd, platform::SpawnError> result = platform::ProgramEnd{.exitStatus = 0};
    std::vector<Run> runs;

    std::expected<platform::ProgramEnd, platform::SpawnError> run(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments,
                                                                  std::chrono::milliseconds limit) override {
        runs.push_back({program, arguments, limit});
        return result;
    }
};

constexpr auto fallback = "logind lock unavailable; falling back to loginctl";

TEST(SessionLockService, LogindFirstThenLoginctl) {
    using End = std::expected<platform::ProgramEnd, platform::SpawnError>;
    struct Case {
        const char* name;
        FakeDesktopOptions desktop;
        const char* lockMode;
        End toolEnd;
        bool locked;
        int locks;  // Lock calls logind received
        bool toolRun;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"logind locks", {}, "reply", platform::ProgramEnd{.exitStatus = 0}, true, 1, false,
         {"Locked session via logind"}},
        {"logind refuses, the tool locks", {}, "error", platform::ProgramEnd{.exitStatus = 0}, true, 1, true,
         {fallback, "Locked session via loginctl lock-session"}},
        {"logind refuses, the tool exits 1", {}, "error", platform::ProgramEnd{.exitStatus = 1}, false, 1, true,
         {fallback}},
        {"logind refuses, the tool hangs", {}, "error", platform::ProgramEnd{.signal = 9, .timedOut = true}, false, 1,
         true, {fallback}},
        {"logind refuses, the tool is missing", {}, "error",
         std::unexpected(platform::SpawnError{"spawn_failed", "No such file or directory"}), false, 1, true,
         {fallback, "loginctl lock-session failed: No such file or directory"}},
        {"no logind, the tool locks", {.login1 = false}, "reply", platform::ProgramEnd{.exitStatus = 0}, true, 0, true,
         {fallback, "Locked session via loginctl lock-session"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CapturingLogSink log;
        platform::setDefaultLogSink(&log);
        FakeDesktop desktop(c.desktop);
        ASSERT_TRUE(desktop.ready()) << desktop.failure();
        desktop.setMode("lock", c.lockMode);
        FakeRunner runner;
        runner.result = c.toolEnd;
        SessionLockService service(desktop.connect("system"), runner);

        EXPECT_EQ(service.lockWorkStation(), c.locked);
        const auto locks = desktop.calls("Lock");
        EXPECT_EQ(static_cast<int>(locks.size()), c.locks);
        for (const auto& lock : locks) {
            EXPECT_EQ(lock["path"], "/org/freedesktop/login1/session/auto");
            EXPECT_EQ(lock["interface"], "org.freedesktop.login1.Session");
        }
        ASSERT_EQ(runner.runs.size(), c.toolRun ? 1u : 0u);
        if (c.toolRun) {
            EXPECT_EQ(runner.runs[0].program, "/usr/bin/loginctl");
            EXPECT_EQ(runner.runs[0].arguments, std::vector<std::string>{"lock-session"});
            EXPECT_EQ(runner.runs[0].limit, std::chrono::seconds(10));
        }
        EXPECT_EQ(log.messages("lock"), c.log);
        platform::setDefaultLogSink(nullptr);
    }
}

TEST(SessionLockService, WithoutSystemBusTheToolIsRunAtOnce) {
    auto noBus = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/norvale-bus"), "lock-no-bus");
    {
        FakeRunner runner;
        runner.result = platform::ProgramEnd{.exitStatus = 1};
        SessionLockService service(noBus, runner);
        EXPECT_FALSE(service.lockWorkStation());
        EXPECT_EQ(runner.runs.size(), 1u);
    }
    QDBusConnection::disconnectFromBus("lock-no-bus");
}

}  // namespace
}  // namespace norvale::agent
