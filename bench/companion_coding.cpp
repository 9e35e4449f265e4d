// Writing and reading a busy poll response with the companion coding.
#include <benchmark/benchmark.h>

#include <string>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/companion_response.hpp"

namespace {

using namespace norvale::contracts;

CompanionPipeResponse busyResponse() {
    const Timestamp now = std::chrono::floor<std::chrono::milliseconds>(Timestamp{std::chrono::seconds(1740824130)});
    CompanionPipeResponse response;
    response.generatedAtUtc = now;
    for (int i = 0; i < 50; ++i) {
        const std::string key = "app:com.example.app" + std::to_string(i);
        response.statuses.push_back({key, "Example App " + std::to_string(i), "allowed", "within_limit", "", 1800, 1800,
                                     3600, now, std::nullopt});
        response.watchedApps.push_back({key, "Example App", "running", 3600, 1800, 2, {100 + i, 200 + i}});
    }
    for (int i = 0; i < 20; ++i) {
        response.notifications.push_back({"1001", "warning", "Example App", "app:com.example.app",
                                          "/usr/lib/example/app", 300, now, "Five minutes left", std::nullopt});
    }
    return response;
}

void EncodePollResponse(benchmark::State& state) {
    const auto response = busyResponse();
    const auto encoder = CompanionCoding::makeEncoder();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = encoder.encode(response);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(EncodePollResponse)->Unit(benchmark::kMicrosecond);

void DecodePollResponse(benchmark::State& state) {
    const std::string text = CompanionCoding::makeEncoder().encode(busyResponse()).value();
    const auto decoder = CompanionCoding::makeDecoder();
    for (auto _ : state) {
        auto response = decoder.decode<CompanionPipeResponse>(text);
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DecodePollResponse)->Unit(benchmark::kMicrosecond);

}  // namespace
