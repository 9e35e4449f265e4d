#include "companion/companion_presence_tracker.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "companion_test_support.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/system_files.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeProcesses;
using testing::Json;

constexpr const char* agentPath = "/opt/norvale/EM/norvale-vantor-em";
constexpr std::uint64_t startOf100 = 1'772'000'000'000'000;  // 2026-02-25T06:13:20Z

class PresenceTrackerTest : public ::testing::Test {
protected:
    std::vector<Json> connected() const { return testing::payloadsOf(log(), "vantor_em_connected"); }
    std::vector<Json> restarted() const { return testing::payloadsOf(log(), "vantor_em_restarted"); }
    std::size_t eventCount() const { return testing::jsonLines(log()).size(); }
    fs::path log() const { return root / "monitor.jsonl"; }

    void agent(pid_t pid, std::uint64_t startMicros, std::uint32_t uid = 501) {
        processes->set(pid, agentPath, {uid, startMicros});
    }

    platform::testing::TemporaryFolder root;
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, clock, ::norvale::daemon::testing::systemFiles()};
    platform::CapturingLogSink logs;
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    CompanionPresenceTracker tracker{diagnostics, agentPath, processes, &logs};
};

TEST_F(PresenceTrackerTest, TheFirstPollOfAnAgentIsReportedOnceAndLaterPollsNotAtAll) {
    agent(100, startOf100);
    tracker.observe({501, 100});
    tracker.observe({501, 100});

    ASSERT_EQ(eventCount(), 1u);
    EXPECT_EQ(connected().at(0), (Json{{"user_sid", "501"},
                                       {"pid", 100},
                                       {"started_at_utc", "2026-02-25T06:13:20.000Z"},
                                       {"executable_path", agentPath},
                                       {"first_since_service_start", true}}));
    EXPECT_TRUE(logs.messages("companion-presence").empty());
}

TEST_F(PresenceTrackerTest, ASecondAgentOfTheSameAccountNamesTheOthersStillRunning) {
    agent(300, startOf100);
    agent(100, startOf100 + 1);
    agent(400, startOf100 + 2, 502);  // another account's agent is none of these
    tracker.observe({501, 300});
    tracker.observe({501, 100});
    tracker.observe({502, 400});
    agent(200, startOf100 + 3);
    tracker.observe({501, 200});

    const auto events = connected();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1]["first_since_service_start"], false);
    EXPECT_EQ(events[1]["concurrent_pids"], Json::array({300}));
    EXPECT_EQ(events[2]["first_since_service_start"], true);
    EXPECT_FALSE(events[2].contains("concurrent_pids"));
    EXPECT_EQ(events[3]["concurrent_pids"], Json::array({100, 300}));
    EXPECT_TRUE(restarted().empty());
}

TEST_F(PresenceTrackerTest, AnAgentThatReplacedAGoneOneIsReportedAsARestart) {
    struct Case {
        const char* name;
        std::vector<std::pair<pid_t, std::uint64_t>> before;  // agents seen, then all gone
        std::pair<pid_t, std::uint64_t> after;                 // the new agent
        pid_t previousPid;
    };
    const std::vector<Case> cases = {
        {"killed and relaunched", {{100, startOf100}}, {200, startOf100 + 9}, 100},
        {"relaunched under the dead one's pid", {{100, startOf100}}, {100, startOf100 + 9}, 100},
        {"two dead, the later started is the one replaced", {{100, startOf100 + 5}, {150, startOf100}},
         {200, startOf100 + 9}, 100},
    };
    for (const auto& c : cases) {
        platform::testing::TemporaryFolder caseRoot;
        MonitorDiagnostics caseDiagnostics({.enabled = true, .filePath = caseRoot / "monitor.jsonl"}, clock, ::norvale::daemon::testing::systemFiles());
        platform::CapturingLogSink caseLogs;
        auto table = std::make_shared<FakeProcesses>();
        CompanionPresenceTracker caseTracker(caseDiagnostics, agentPath, table, &caseLogs);
        for (const auto& [pid, start] : c.before) {
            table->set(pid, agentPath, {501, start});
            caseTracker.observe({501, pid});
        }
        for (const auto& [pid, start] : c.before) table->end(pid);
        table->set(c.after.first, agentPath, {501, c.after.second});
        caseTracker.observe({501, c.after.first});

        const auto events = testing::payloadsOf(caseRoot / "monitor.jsonl", "vantor_em_restarted");
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0], (Json{{"user_sid", "501"},
                                   {"pid", c.after.first},
                                   {"previous_pid", c.previousPid},
                                   {"started_at_utc", "2026-02-25T06:13:20.000Z"},
                                   {"executable_path", agentPath},
                                   {"restarted_by", "launchd"},
                                   {"observed_via", "companion_socket"}}))
            << c.name;
        EXPECT_EQ(caseLogs.messages("companion-presence"),
                  std::vector<std::string>{"companion for uid 501 relaunched: pid " + std::to_string(c.previousPid) +
                                           " -> " + std::to_string(c.after.first)})
            << c.name;
    }
}

TEST_F(PresenceTrackerTest, AnInstanceWhosePidNowRunsAnotherProgramIsGone) {
    agent(100, startOf100);
    tracker.observe({501, 100});
    processes->set(100, "/usr/bin/other", {501, startOf100});
    agent(200, startOf100 + 9);
    tracker.observe({501, 200});
    ASSERT_EQ(restarted().size(), 1u);
    EXPECT_EQ(restarted()[0]["previous_pid"], 100);
}

TEST_F(PresenceTrackerTest, CallersThatAreNotALiveAgentChangeNothing) {
    processes->set(10, "/opt/norvale/Norvale Vantor", {501, startOf100});        // the setup app
    processes->set(11, "/opt/norvale/norvale-vantor-mac-nmh", {501, startOf100});  // the native host
    processes->set(12, agentPath, {501, startOf100});
    processes->end(12);                                                             // vanished
    for (const CompanionCaller& caller : {CompanionCaller{501, 10}, CompanionCaller{501, 11}, CompanionCaller{501, 12},
                                          CompanionCaller{501, 0}, CompanionCaller{501, std::nullopt}}) {
        tracker.observe(caller);
    }
    EXPECT_EQ(eventCount(), 0u);

    agent(100, startOf100);
    tracker.observe({501, 100});
    ASSERT_EQ(connected().size(), 1u);
    EXPECT_EQ(connected()[0]["first_since_service_start"], true);  // the table was still empty
}

TEST_F(PresenceTrackerTest, ConnectionsOfOneNewAgentAtOnceGiveOneEvent) {
    agent(100, startOf100);
    std::vector<std::future<void>> polls;
    for (int i = 0; i < 8; ++i) polls.push_back(std::async(std::launch::async, [&] { tracker.observe({501, 100}); }));
    for (auto& poll : polls) poll.get();
    EXPECT_EQ(eventCount(), 1u);
}

// A running copy of `sleep` under the agent's path; killed and reaped at the end of scope.
class RunningAgent {
public:
    explicit RunningAgent(const fs::path& program) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const platform::ProcProcessIdentities proc;
        for (int i = 0; i < 500 && proc.executablePath(pid_) != program.string(); ++i) std::this_thread::sleep_for(10ms);
    }
    ~RunningAgent() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(PresenceTrackerProcTest, SeesARealAgentConnectAndBeRelaunched) {
    platform::testing::TemporaryFolder root;
    const fs::path program = root / "norvale-vantor-em";
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", program);
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics({.enabled = true, .filePath = root / "monitor.jsonl"}, clock, ::norvale::daemon::testing::systemFiles());
    platform::CapturingLogSink logs;
    CompanionPresenceTracker tracker(diagnostics, program.string(), nullptr, &logs);
    const auto uid = static_cast<std::uint32_t>(::getuid());

    pid_t first = 0;
    {
        RunningAgent agent(program);
        first = agent.pid();
        tracker.observe({uid, first});
        tracker.observe({uid, first});
        tracker.observe({uid, static_cast<std::int32_t>(::getpid())});  // this test program is no agent
    }
    RunningAgent relaunched(program);
    tracker.observe({uid, relaunched.pid()});

    const auto lines = testing::jsonLines(root / "monitor.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "vantor_em_connected");
    EXPECT_EQ(lines[0]["payload"]["pid"], first);
    EXPECT_EQ(lines[1]["event"], "vantor_em_restarted");
    EXPECT_EQ(lines[1]["payload"]["pid"], relaunched.pid());
    EXPECT_EQ(lines[1]["payload"]["previous_pid"], first);
}

}  // namespace
}  // namespace norvale::daemon
