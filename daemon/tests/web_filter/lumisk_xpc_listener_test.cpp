#include "web_filter/lumisk_xpc_listener.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../companion/companion_test_support.hpp"
#include "../support/system_files.hpp"
#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon::lumisk_xpc_listener_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daemon::testing::Json;
using Codes = std::vector<std::string>;

std::string request(std::string_view command, std::string_view trackingKey = "k") {
    return contracts::coding::dumpCompact(Json{{"command", command}, {"tracking_key", trackingKey}});
}

std::string decoderError(std::string_view bytes) {
    return contracts::CompanionCoding::makeDecoder().decode<contracts::CompanionPipeRequest>(bytes).error().message;
}

// The error of a reply, "<handled:command:key>" for the fake handler's answer, "<nothing>" for a
// connection closed unanswered.
std::string outcomeOf(const std::string& reply) {
    if (reply.empty()) return "<nothing>";
    const auto response = contracts::CompanionCoding::makeDecoder().decode<contracts::CompanionPipeResponse>(reply);
    if (!response) return "<undecodable:" + reply + ">";
    if (!response->error.empty()) return response->error;
    return "<handled:" + (response->controlResult ? response->controlResult->message : std::string()) + ">";
}

// Ends every wait at once: each reply deadline passes as soon as it is set.
class ImmediateSleeper final : public platform::Sleeper {
public:
    bool sleepFor(std::chrono::duration<double>, std::stop_token stop) override { return !stop.stop_requested(); }
};

// Waits until stopped, however short the deadline: no reply deadline ever passes by itself.
class StopOnlySleeper final : public platform::Sleeper {
public:
    bool sleepFor(std::chrono::duration<double>, std::stop_token stop) override {
        return platform::SystemSleeper().sleepFor(std::chrono::hours(1), stop);
    }
};

// Answers with a fixed verdict and records every client it was asked about.
class FakeRequirement final : public LumiskXPCClientRequirement {
public:
    explicit FakeRequirement(bool satisfied) : satisfied_(satisfied) {}
    bool isSatisfiedBy(const LumiskXPCClientProcess& client, std::string_view requirement) const override {
        std::lock_guard lock(mutex_);
        asked_.push_back({client, std::string(requirement)});
        return satisfied_;
    }
    std::vector<std::pair<LumiskXPCClientProcess, std::string>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    const bool satisfied_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<LumiskXPCClientProcess, std::string>> asked_;
};

class LumiskXPCListenerTest : public ::testing::Test {
protected:
    using Adjust = std::function<void(LumiskXPCListener::Dependencies&)>;

    void make(const Adjust& adjust = {}) {
        LumiskXPCListener::Dependencies dependencies{.handler = handler,
                                                     .diagnostics = diagnostics,
                                                     .clock = clock,
                                                     .socketPath = path,
                                                     .replyTimeout = 5s,
                                                     .beacons = &beacons,
                                                     .requestReadDeadline = 10s,
                                                     .logSink = &logs,
                                                     // Every refusal logged at once, unless a test says otherwise.
                                                     .refusalWindow = 0s};
        if (adjust) adjust(dependencies);
        listener = std::make_unique<LumiskXPCListener>(std::move(dependencies));
    }
    void start(const Adjust& adjust = {}) {
        make(adjust);
        ASSERT_TRUE(listener->start());
    }

    // Sends `bytes`, ends the input and returns all that comes back. A refused client may find the
    // connection gone before its request is out; it then reads nothing all the same.
    std::string exchange(std::string_view bytes) {
        const auto socket = daemon::testing::connectClient(path);
        if (!socket) return "<no connection>";
        if (!bytes.empty()) (void)platform::sendAll(socket, bytes, daemon::testing::Clock::now() + 20s);
        platform::shutdownWrite(socket);
        return daemon::testing::readAll(socket);
    }
    std::vector<Json> events(std::string_view name) const { return daemon::testing::payloadsOf(root / "monitor.jsonl", name); }
    std::vector<std::string> xpcLog() const { return logs.messages("lumisk-xpc"); }
    Codes delivered() {
        std::lock_guard lock(beaconMutex);
        return beaconCodes;
    }

    platform::testing::TemporaryFolder root;
    std::string path = contracts::LumiskXPC::socketPath((root / "run").string());
    platform::testing::FakeWallClock clock{platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + 9h};
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, clock, daemon::testing::systemFiles()};
    platform::CapturingLogSink logs;
    daemon::testing::FakeRequestHandler handler;
    std::mutex beaconMutex;
    Codes beaconCodes;
    LumiskBeaconSink beacons{[this](Codes codes) {
                                 std::lock_guard lock(beaconMutex);
                                 beaconCodes.insert(beaconCodes.end(), codes.begin(), codes.end());
                             },
                             [this] { return clock.now(); }};
    std::unique_ptr<LumiskXPCListener> listener;
};

TEST_F(LumiskXPCListenerTest, OnlyTheAllowedCommandsReachTheHandlerInTheFormTheGateChecked) {
    start();
    const std::string uid = std::to_string(::geteuid());
    const std::string hostile = "web_visit\x1b[2J\n" + std::string(100, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::string outcome;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"a visit", request("web_visit"), "<handled:web_visit:k>", {}},
        {"upper case in spaces", request(" WEB_VISIT "), "<handled:web_visit:k>", {}},
        {"liveness", request("Lumisk_Liveness\n"), "<handled:lumisk_liveness:k>", {}},
        {"verdict result", request("web_verdict_result"), "<handled:web_verdict_result:k>", {}},
        {"activity", request("web_activity"), "command not allowed over Lumisk XPC: web_activity",
         {"Rejected Lumisk XPC command 'web_activity' from uid " + uid}},
        {"a poll, as sent", request(" Poll "), "command not allowed over Lumisk XPC:  Poll ",
         {"Rejected Lumisk XPC command 'poll' from uid " + uid}},
        {"control characters and length", request(hostile), "command not allowed over Lumisk XPC: " + hostile,
         {"Rejected Lumisk XPC command 'web_visit\\u001B[2j\\u000A" + std::string(50, 'x') + "…' from uid " + uid}},
        {"no bytes", "", "malformed request: " + decoderError(""), {}},
        {"not JSON", "web_visit", "malformed request: " + decoderError("web_visit"), {}},
        {"no command", R"({"tracking_key":"k"})", "malformed request: " + decoderError(R"({"tracking_key":"k"})"), {}},
    };
    std::vector<std::string> reached;
    for (const auto& c : cases) {
        const auto before = xpcLog().size();
        const std::string reply = exchange(c.bytes);
        EXPECT_EQ(outcomeOf(reply), c.outcome) << c.name;
        EXPECT_FALSE(reply.ends_with('\n')) << c.name;
        const auto lines = xpcLog();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.log)
            << c.name;
        if (c.outcome.starts_with("<handled")) reached.push_back(c.outcome.substr(9, c.outcome.find(':', 9) - 9));
    }
    std::vector<std::string> commands;
    for (const auto& call : handler.calls()) {
        commands.push_back(call.request.command);
        EXPECT_EQ(call.caller, (CompanionCaller{.uid = static_cast<std::uint32_t>(::geteuid()), .pid = ::getpid()}));
    }
    EXPECT_EQ(commands, reached);
    EXPECT_TRUE(events("lumisk_xpc_timeout").empty());
}

TEST_F(LumiskXPCListenerTest, ErrorRepliesAreWholeResponsesOfTheRunningService) {
    start();
    EXPECT_EQ(Json::parse(exchange(request("web_activity"))),
              (Json{{"service_name", "Norvale.Vantor.MR"}, {"service_status", "Running"},
                    {"generated_at_utc", "2026-03-02T09:00:00.000Z"}, {"statuses", Json::array()},
                    {"notifications", Json::array()}, {"watched_apps", Json::array()},
                    {"path_permission_requests", Json::array()}, {"unknown_app_candidates", Json::array()},
                    {"guidance_messages", Json::array()}, {"web_verdicts", Json::array()},
                    {"error", "command not allowed over Lumisk XPC: web_activity"}}));
}

TEST_F(LumiskXPCListenerTest, ASlowHandlerGetsOneTimeoutAfterItsEventAndBeaconAndItsLateAnswerIsDropped) {
    ImmediateSleeper sleeper;
    start([&](auto& d) {
        d.sleeper = &sleeper;
        d.replyTimeout = 0.25s;
    });
    const auto client = daemon::testing::connectClient(path);
    ASSERT_TRUE(platform::sendAll(client, request("web_visit", "hold"), daemon::testing::Clock::now() + 10s));
    platform::shutdownWrite(client);
    ASSERT_TRUE(handler.awaitHolding(1));

    EXPECT_EQ(outcomeOf(daemon::testing::readAll(client)), "timeout");
    // Both were done before the reply went out.
    EXPECT_EQ(events("lumisk_xpc_timeout"),
              (std::vector<Json>{{{"subject_platform_id", std::to_string(::geteuid())}, {"timeout_seconds", 0.25}}}));
    EXPECT_EQ(delivered(), (Codes{"v-lk-xpc-req", "v-lk-xpc-timeout"}));

    handler.release();
    listener->stop();  // returns once the late handler has answered
    EXPECT_EQ(handler.calls().size(), 1u);
    EXPECT_EQ(events("lumisk_xpc_timeout").size(), 1u);
}

TEST_F(LumiskXPCListenerTest, AHandlerInTimeLeavesNoTimeoutBehind) {
    StopOnlySleeper sleeper;
    start([&](auto& d) {
        d.sleeper = &sleeper;
        d.replyTimeout = 0.01s;  // raised to the shortest deadline, which never passes with this sleeper
    });
    EXPECT_EQ(listener->replyTimeoutSeconds(), 0.05);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(outcomeOf(exchange(request("web_visit"))), "<handled:web_visit:k>");
    listener->stop();
    EXPECT_TRUE(events("lumisk_xpc_timeout").empty());
    EXPECT_EQ(delivered(), Codes{"v-lk-xpc-req"});
}

TEST_F(LumiskXPCListenerTest, TheFactoryTakesItsDeadlineRequirementAndSocketFromTheSettings) {
    struct Case {
        std::int64_t seconds;
        std::string requirement;
        double deadline;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {5, "", 5.0, ""},
        {0, "  \n\t", 1.0, ""},
        {-3, " anchor apple \n", 1.0, "anchor apple"},
        {30, "identifier x", 30.0, "identifier x"},
    };
    for (const auto& c : cases) {
        MonitoringOptions options;
        options.lumiskXpcReplyTimeoutSeconds = c.seconds;
        options.lumiskClientCodeSigningRequirement = c.requirement;
        const auto made = LumiskXPCListener::machService(contracts::LumiskXPC::machServiceName, root / "run", handler,
                                                         diagnostics, options, &beacons, clock, &logs);
        EXPECT_EQ(made->replyTimeoutSeconds(), c.deadline) << c.seconds;
        EXPECT_EQ(made->codeSigningRequirement(), c.kept) << c.requirement;
        EXPECT_EQ(made->socketPath(), path);
    }
}

TEST_F(LumiskXPCListenerTest, ABlankRequirementIsAnnouncedBeforeTheFirstCallAndEveryClientServed) {
    make([](auto& d) { d.codeSigningRequirement = " \n "; });
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(listener->start());
    // Said, sent and written by the time the socket can take a call.
    EXPECT_EQ(xpcLog(), (std::vector<std::string>{"Lumisk XPC client code-signing requirement is OFF; accepting any client.",
                                                  "Lumisk XPC listener resumed."}));
    EXPECT_EQ(delivered(), Codes{"v-lk-xpc-req"});
    EXPECT_EQ(events("lumisk_xpc_requirement_off"), (std::vector<Json>{{{"service_name", "com.norvale.vantor.lumisk"}}}));
    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666u);

    EXPECT_EQ(outcomeOf(exchange(request("web_visit"))), "<handled:web_visit:k>");
    listener->stop();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(events("lumisk_xpc_requirement_off").size(), 1u);
}

TEST_F(LumiskXPCListenerTest, ASetRequirementServesOnlyTheClientsItsCheckPasses) {
    for (const bool satisfied : {false, true}) {
        SCOPED_TRACE(satisfied);
        FakeRequirement check(satisfied);
        const auto logsBefore = xpcLog().size();
        start([&](auto& d) {
            d.codeSigningRequirement = " identifier \"com.norvale.lumisk.safari.extension\"\n";
            d.requirementCheck = &check;
        });
        const std::string outcome = satisfied ? "<handled:web_visit:k>" : "<nothing>";
        EXPECT_EQ(outcomeOf(exchange(request("web_visit"))), outcome);
        EXPECT_EQ(outcomeOf(exchange(request("web_visit"))), outcome);
        listener->stop();

        const auto asked = check.asked();
        ASSERT_EQ(asked.size(), 2u);
        const auto& [client, requirement] = asked[0];
        EXPECT_EQ(requirement, "identifier \"com.norvale.lumisk.safari.extension\"");
        EXPECT_EQ(client.uid, ::geteuid());
        EXPECT_EQ(client.pid, ::getpid());
        EXPECT_EQ(client.executable, fs::read_symlink("/proc/self/exe"));
        auto lines = xpcLog();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logsBefore));
        std::vector<std::string> expected{"Lumisk XPC listener resumed."};
        if (!satisfied) {
            expected.push_back("Refused a Lumisk XPC client of uid " + std::to_string(::geteuid()) +
                               ": it does not satisfy the client code-signing requirement; later refusals are not "
                               "logged.");
        }
        EXPECT_EQ(lines, expected);
    }
    EXPECT_EQ(handler.calls().size(), 2u);
    EXPECT_TRUE(events("lumisk_xpc_requirement_off").empty());
    EXPECT_TRUE(delivered().empty());
}

TEST_F(LumiskXPCListenerTest, ThisMachinesCheckRefusesEveryClientOfASetRequirement) {
    start([](auto& d) { d.codeSigningRequirement = "anchor trusted"; });
    EXPECT_EQ(outcomeOf(exchange(request("web_visit"))), "<nothing>");
    EXPECT_TRUE(handler.calls().empty());
}

TEST_F(LumiskXPCListenerTest, ARequestThatIsLateOrTooLargeIsClosedUnanswered) {
    start([](auto& d) {
        d.requestCapBytes = 64;
        d.requestReadDeadline = 150ms;
    });
    EXPECT_EQ(exchange(std::string(65, ' ')), "");
    const auto silent = daemon::testing::connectClient(path);  // never ends its input
    EXPECT_EQ(daemon::testing::readAll(silent), "");
    // Exactly at the cap is still a request.
    EXPECT_EQ(outcomeOf(exchange(request("web_visit") + std::string(64 - request("web_visit").size(), ' '))),
              "<handled:web_visit:k>");
}

TEST_F(LumiskXPCListenerTest, ARequestReadAfterTheStopBeganIsAnsweredServiceStopping) {
    start();
    const auto client = daemon::testing::connectClient(path);
    ASSERT_TRUE(platform::sendAll(client, request("web_visit"), daemon::testing::Clock::now() + 10s));
    ASSERT_TRUE(handler.calls().empty());
    std::jthread stopping([&] { listener->stop(); });
    // The listening socket refuses new clients once the stop has begun.
    while (platform::connectUnixStream(path, daemon::testing::Clock::now() + 1s)) std::this_thread::yield();
    platform::shutdownWrite(client);
    EXPECT_EQ(outcomeOf(daemon::testing::readAll(client)), "service stopping");
    stopping.join();
    EXPECT_TRUE(handler.calls().empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LumiskXPCListenerTest, CallsBeyondTheSlotsWaitForOneToFree) {
    start([](auto& d) {
        d.maxConcurrentCalls = 2;
        d.maxCallsPerAccount = 2;
    });
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(daemon::testing::connectClient(path));
        ASSERT_TRUE(platform::sendAll(held.back(), request("web_visit", "hold"), daemon::testing::Clock::now() + 10s));
        platform::shutdownWrite(held.back());
    }
    ASSERT_TRUE(handler.awaitHolding(2));
    EXPECT_FALSE(handler.awaitHolding(3, std::chrono::seconds(0)));
    handler.release();
    for (const auto& client : held) EXPECT_EQ(outcomeOf(daemon::testing::readAll(client)), "<handled:web_visit:hold>");
    EXPECT_EQ(handler.calls().size(), 3u);
}

TEST_F(LumiskXPCListenerTest, AnAccountHoldingItsShareIsAnsweredBusyAndLeavesSlotsForEveryOther) {
    start([](auto& d) { d.maxConcurrentCalls = 8; });  // a share of 2
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(daemon::testing::connectClient(path));
        ASSERT_TRUE(platform::sendAll(held.back(), request("web_visit", "hold"), daemon::testing::Clock::now() + 10s));
        platform::shutdownWrite(held.back());
    }
    ASSERT_TRUE(handler.awaitHolding(2));

    EXPECT_EQ(outcomeOf(exchange(request("web_visit", "third"))), "serverBusy");
    EXPECT_EQ(xpcLog().back(), "Refused a Lumisk XPC call of uid " + std::to_string(::geteuid()) + ": it holds 2 calls already");
    if (::geteuid() == 0) {
        ::chmod(root.path().c_str(), 0755);  // let the other user reach the socket
        ::chmod((root / "run").c_str(), 0755);
        EXPECT_EQ(outcomeOf(daemon::testing::exchangeRawAs(65534, path, request("web_visit", "other"))),
                  "<handled:web_visit:other>");
    }
    handler.release();
    for (const auto& client : held) EXPECT_EQ(outcomeOf(daemon::testing::readAll(client)), "<handled:web_visit:hold>");
}

}  // namespace
}  // namespace norvale::daemon::lumisk_xpc_listener_test
