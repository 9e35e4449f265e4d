// Latency of a companion poll against the daemon's socket server (a stub handler answering about
// 4 KB), with 1 and 32 clients that each poll every 5 ms through the agent's client transport.
// Reports the 50th and 99th percentile of one exchange, connect to last byte, in milliseconds.
#include <benchmark/benchmark.h>

#include "support/latencies.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "companion/companion_socket_server.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/file_system.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace daemon = norvale::daemon;
namespace contracts = norvale::contracts;
namespace platform = norvale::platform;

class StubHandler final : public daemon::CompanionRequestHandler {
public:
    contracts::CompanionPipeResponse handle(const contracts::CompanionPipeRequest&,
                                            const std::optional<daemon::CompanionCaller>&) override {
        contracts::CompanionPipeResponse response;
        response.controlResult = contracts::CompanionControlResult{.message = std::string(4000, 'm')};
        return response;
    }
};

class DiscardingLogSink final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

void CompanionServerPoll(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/norvale-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const std::filesystem::path folder = pattern;

    platform::SystemWallClock clock;
    DiscardingLogSink logs;
    const platform::SystemFileSystem files;
    daemon::MonitorDiagnostics diagnostics({}, clock, files, daemon::MonitorDiagnostics::defaultErrorSink, &logs);
    StubHandler handler;
    daemon::CompanionSocketServer server({.diagnostics = diagnostics,
                                          .clock = clock,
                                          .handler = handler,
                                          .socketPath = (folder / "vantor.sock").string(),
                                          .logSink = &logs});
    if (!server.start()) std::abort();

    const contracts::CompanionSocketTransport transport{(folder / "vantor.sock").string(), 10.0};
    const std::string poll = R"({"command":"poll"})";
    std::vector<double> latencies;
    std::mutex mutex;
    std::size_t failures = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + 2s;
        std::vector<std::jthread> pollers;
        for (int c = 0; c < clients; ++c) {
            pollers.emplace_back([&, c] {
                std::vector<double> mine;
                std::size_t failed = 0;
                // Spread the clients over the period, as independent agents would be.
                auto next = Clock::now() + std::chrono::microseconds(5000 * c / clients);
                while (next < end) {
                    std::this_thread::sleep_until(next);
                    const auto start = Clock::now();
                    const auto line = transport.exchange(poll);
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    if (!line || line->size() < 4000) ++failed;
                    next += 5ms;
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                failures += failed;
            });
        }
    }
    server.stop();
    std::filesystem::remove_all(folder);

    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ms"] = norvale::bench::percentileOfSorted(latencies, 0.50);
    state.counters["p99_ms"] = norvale::bench::percentileOfSorted(latencies, 0.99);
    state.counters["polls"] = static_cast<double>(latencies.size());
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(CompanionServerPoll)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
