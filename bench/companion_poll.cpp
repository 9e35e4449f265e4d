// Companion polls through the real request handler and policy engine: three children with 20 app
// rules each (a status of 20 apps, their groups and the screen, none used up), the real device-lock
// coordinator and stores, and a monitoring side that only ticks the engine once a second, as the
// daemon's monitoring does. The cases and the load each offers:
//   CompanionPollThroughEngine/<clients>: 1 or 32 clients call the handler directly, each every
//       5 ms for 2 s (200 and 6,400 polls/s offered), spread over the children;
//   CompanionPollOverSocket/32: 32 clients poll through the daemon's socket server with the agent's
//       client transport, each every 5 ms for 2 s (6,400 polls/s offered);
//   CompanionPollOverSocketFlatOut/32: the same 32 clients, each polling again as soon as it has its
//       answer, for 2 s: as many polls as the server answers.
// Over the socket every caller is this program's own uid, so a thin handler in front of the real one
// hands the polls to the children in turn, and that one account may hold every connection slot. Reports the 50th and 99th percentile of one poll in
// milliseconds (over the socket: connect to last byte) and the polls answered per second.
#include <benchmark/benchmark.h>

#include "support/latencies.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/companion_socket_server.hpp"
#include "companion/default_companion_request_handler.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "policy_host/policy_core_library.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/host_environment.hpp"
#include "support/app_rule_bundle.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace daemon = norvale::daemon;
namespace contracts = norvale::contracts;
namespace platform = norvale::platform;

constexpr int children = 3;
constexpr int rulesPerChild = 20;
constexpr auto pollPeriod = 5ms;
constexpr auto window = 2s;

class DiscardingLogSink final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

class NoWake final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override { return {}; }
};

class NoEndings final : public daemon::ProcessEndings {
public:
    Begun start(Request, Done, IfUnderWay) override { return Begun::refused; }
};

std::string childSubject(int child) { return std::to_string(1001 + child); }

daemon::CompanionCaller childCaller(int n) { return {.uid = static_cast<std::uint32_t>(1001 + n % children)}; }

// One bundle holding every child's rule set. The screen may be used all day, so that whatever the
// time of the run no child is owed a device lock.
std::string threeChildBundle() {
    auto bundle = nlohmann::json::parse(norvale::bench::appRuleBundleText(rulesPerChild, childSubject(0), 4));
    for (int child = 1; child < children; ++child) {
        const auto other = nlohmann::json::parse(norvale::bench::appRuleBundleText(rulesPerChild, childSubject(child), 4));
        bundle["child_policy_sets"].push_back(other["child_policy_sets"][0]);
    }
    for (auto& set : bundle["child_policy_sets"]) {
        for (auto& device : set["screen_time_policy"]["devices"]) {
            device["weekday_rules"][0]["allowed_intervals"] = nlohmann::json::array({{{"start", "00:00"}, {"end", "24:00"}}});
        }
    }
    return bundle.dump();
}

// The request handler as the daemon builds it, on a temporary data root.
class PollHandler {
public:
    PollHandler() {
        char pattern[] = "/tmp/norvale-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder_ = pattern;
        if (!host_.replacePolicyBundle(threeChildBundle())) std::abort();
        options_.dataRootPath = folder_.string();
        const auto paths = daemon::DaemonPaths::resolve(options_, daemon::HostEnvironment::system());
        std::filesystem::create_directories(paths.deviceLockStateFile.parent_path());
        deviceLock_.emplace(options_, paths, diagnostics_, std::nullopt, &logs_);
        handler_.emplace(daemon::DefaultCompanionRequestHandler::Dependencies{
            .policyCoreHost = &host_,
            .deviceLockCoordinator = &*deviceLock_,
            .notificationStore = notifications_,
            .pathPermissionStore = &pathStore_,
            .controlHandler = &control_,
            .orchestrator = &orchestrator_,
            .options = options_,
            .guidanceRelay = &guidance_,
            .wake = &wake_,
            .clock = &clock_,
            .logSink = &logs_});
        ticks_ = std::jthread([this](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, stop, 1s, [&stop] { return stop.stop_requested(); })) {
                (void)host_.tick("usage_flush", clock_.now());
            }
        });
    }
    ~PollHandler() {
        ticks_ = {};
        handler_.reset();
        deviceLock_.reset();
        std::filesystem::remove_all(folder_);
    }
    PollHandler(const PollHandler&) = delete;
    PollHandler& operator=(const PollHandler&) = delete;

    daemon::CompanionRequestHandler& handler() { return *handler_; }
    const std::filesystem::path& folder() const { return folder_; }
    daemon::MonitorDiagnostics& diagnostics() { return diagnostics_; }
    platform::WallClock& clock() { return clock_; }
    platform::LogSink& logs() { return logs_; }

private:
    std::filesystem::path folder_;
    platform::SystemWallClock clock_;
    DiscardingLogSink logs_;
    const platform::SystemFileSystem files_;
    daemon::MonitorDiagnostics diagnostics_{{}, clock_, files_, {}, &logs_};
    daemon::LinkedPolicyCoreLibrary library_;
    platform::SystemLocalTimeOffset offset_;
    daemon::PolicyCoreHost host_{{.deviceId = "dev-1", .dayResetTimeLocal = "00:00"},
                                 {.library = library_,
                                  .localTimeOffset = offset_,
                                  .wallClock = clock_,
                                  .newUuid = platform::newRandomUuid}};
    daemon::MonitoringOptions options_;
    std::optional<daemon::DeviceLockCoordinator> deviceLock_;
    std::shared_ptr<daemon::CompanionNotificationStore> notifications_ =
        std::make_shared<daemon::CompanionNotificationStore>();
    daemon::PathPermissionRequestStore pathStore_{clock_};
    NoEndings endings_;
    daemon::CompanionControlHandler control_{host_, endings_, pathStore_, clock_};
    daemon::CompanionGuidanceRelay guidance_{nullptr, nullptr, [] {}};
    daemon::QuietCompanionOrchestrating orchestrator_{true};
    NoWake wake_;
    std::optional<daemon::DefaultCompanionRequestHandler> handler_;
    std::jthread ticks_;  // the monitoring's tick
};

// Every socket caller is this program; the polls go to the children in turn.
class ChildrenInTurn final : public daemon::CompanionRequestHandler {
public:
    explicit ChildrenInTurn(daemon::CompanionRequestHandler& real) : real_(real) {}
    contracts::CompanionPipeResponse handle(const contracts::CompanionPipeRequest& request,
                                            const std::optional<daemon::CompanionCaller>&) override {
        return real_.handle(request, childCaller(next_.fetch_add(1)));
    }

private:
    daemon::CompanionRequestHandler& real_;
    std::atomic<int> next_{0};
};

// What the clients saw: each poll's milliseconds and the polls that failed.
struct Polls {
    std::vector<double> milliseconds;
    std::size_t failures = 0;
    double seconds = 0;
};

// `clients` threads that each poll with `poll` (true when the answer was right) for `window`, every
// `period` from a start spread over the period, or back to back when `period` is zero.
Polls pollFor(int clients, Clock::duration period, const std::function<bool(int client)>& poll) {
    Polls polls;
    std::mutex mutex;
    const auto start = Clock::now();
    const auto end = start + window;
    {
        std::vector<std::jthread> pollers;
        for (int c = 0; c < clients; ++c) {
            pollers.emplace_back([&, c] {
                std::vector<double> mine;
                std::size_t failed = 0;
                // Spread the clients over the period, as independent agents would be.
                auto next = Clock::now() + period * c / clients;
                while (next < end) {
                    std::this_thread::sleep_until(next);
                    const auto sent = Clock::now();
                    if (!poll(c)) ++failed;
                    const auto answered = Clock::now();
                    mine.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());
                    next = period == Clock::duration::zero() ? answered : next + period;
                }
                std::lock_guard lock(mutex);
                polls.milliseconds.insert(polls.milliseconds.end(), mine.begin(), mine.end());
                polls.failures += failed;
            });
        }
    }
    polls.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return polls;
}

void report(benchmark::State& state, Polls polls, int clients, Clock::duration period) {
    std::sort(polls.milliseconds.begin(), polls.milliseconds.end());
    state.counters["p50_ms"] = norvale::bench::percentileOfSorted(polls.milliseconds, 0.50);
    state.counters["p99_ms"] = norvale::bench::percentileOfSorted(polls.milliseconds, 0.99);
    state.counters["polls"] = static_cast<double>(polls.milliseconds.size());
    state.counters["polls_per_s"] = static_cast<double>(polls.milliseconds.size()) / polls.seconds;
    state.counters["failures"] = static_cast<double>(polls.failures);
    state.counters["clients"] = clients;
    state.counters["offered_per_s"] =
        period == Clock::duration::zero() ? 0.0 : clients / std::chrono::duration<double>(period).count();
}

void CompanionPollThroughEngine(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    PollHandler fixture;
    const contracts::CompanionPipeRequest poll{.command = "poll", .idleSeconds = 0.5};
    Polls polls;
    for (auto _ : state) {
        polls = pollFor(clients, pollPeriod, [&](int c) {
            const auto response = fixture.handler().handle(poll, childCaller(c));
            return response.error.empty() && response.watchedApps.size() == rulesPerChild;
        });
    }
    report(state, std::move(polls), clients, pollPeriod);
}
BENCHMARK(CompanionPollThroughEngine)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void CompanionPollOverSocketEvery(benchmark::State& state, Clock::duration period) {
    const int clients = static_cast<int>(state.range(0));
    PollHandler fixture;
    ChildrenInTurn handler(fixture.handler());
    const std::string socketPath = (fixture.folder() / "vantor.sock").string();
    daemon::CompanionSocketServer server({.diagnostics = fixture.diagnostics(),
                                          .clock = fixture.clock(),
                                          .handler = handler,
                                          .socketPath = socketPath,
                                          // The one account here stands in for 32 agents' accounts.
                                          .maxConnectionsPerAccount = 32,
                                          .logSink = &fixture.logs()});
    if (!server.start()) {
        state.SkipWithError("the socket server did not start");
        return;
    }
    const contracts::CompanionSocketTransport transport{socketPath, 10.0};
    const std::string poll = R"({"command":"poll","idle_seconds":0.5})";
    Polls polls;
    for (auto _ : state) {
        polls = pollFor(clients, period, [&](int) {
            const auto line = transport.exchange(poll);
            return line && line->find("\"watched_apps\":[{") != std::string::npos &&
                   line->find("\"error\":\"\"") != std::string::npos;
        });
    }
    server.stop();
    report(state, std::move(polls), clients, period);
}
BENCHMARK_CAPTURE(CompanionPollOverSocketEvery, CompanionPollOverSocket, Clock::duration(pollPeriod))
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CompanionPollOverSocketEvery, CompanionPollOverSocketFlatOut, Clock::duration::zero())
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
