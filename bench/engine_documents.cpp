// Reading and writing a large engine snapshot: 20,000 usage buckets and the other lists filled to
// about 5 MB, the size a busy device reaches over several weeks of retained usage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "doc/document.hpp"
#include "model/core_snapshot.hpp"
#include "model/request_checks.hpp"

namespace {

using namespace norvale::policy;

constexpr int kUsageBuckets = 20'000;

std::string subject(int i) { return std::to_string(501 + i % 4); }
std::string tracking_key(int i) { return "app:com.example.application-number-" + std::to_string(i % 400); }
std::string usage_date(int i) {
    const int day = 1 + i % 28;
    return "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
}
std::string instant(int i) {
    const int minute = i % 60;
    return "2024-03-09T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00.250+00:00";
}

CoreSnapshot large_snapshot() {
    CoreSnapshot s;
    s.schema_version = 1;
    s.type = "core_snapshot";
    s.exported_at_utc = instant(0);
    s.policy_revision = 1234;
    s.policy_hash = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    for (int i = 0; i < kUsageBuckets; ++i) {
        s.usage_buckets.push_back({subject(i), tracking_key(i), usage_date(i), {i % 3600, i % 600, i % 60, i % 30}});
    }
    for (int i = 0; i < 2'000; ++i) {
        s.warning_state.push_back({subject(i), tracking_key(i), usage_date(i), 300 * (1 + i % 3)});
    }
    for (int i = 0; i < 1'000; ++i) s.blocked_state.push_back({subject(i), tracking_key(i), usage_date(i)});
    for (int i = 0; i < 500; ++i) {
        s.active_processes.push_back({"S-" + subject(i), subject(i), "c2", tracking_key(i), "group:games", tracking_key(i),
                                      "Example Application " + std::to_string(i), "Games", "linux", "dev-1", 1000 + i,
                                      "example-application", "/opt/example/application-" + std::to_string(i) + "/bin/run",
                                      instant(i)});
        s.active_app_sessions.push_back({subject(i), tracking_key(i), "Example Application", instant(i), instant(i + 1),
                                         instant(i + 2)});
    }
    for (int i = 0; i < 300; ++i) {
        s.time_extension_requests.push_back({subject(i), "req-" + std::to_string(i), tracking_key(i), "Example Application",
                                             15, instant(i), TimeExtensionRequestStatus::granted, "please", 10,
                                             instant(i + 5), "ten more minutes"});
        s.pending_child_notifications.push_back({subject(i), tracking_key(i), "Example Application",
                                                 "warning_time_remaining", "time_warning", 300,
                                                 "Five minutes left on Example Application", std::nullopt, std::nullopt,
                                                 std::nullopt});
    }
    for (int i = 0; i < 4; ++i) {
        s.active_screen_sessions.push_back({subject(i), instant(i), instant(i + 1), std::nullopt});
        s.user_activity.push_back({subject(i), 1000 + i, std::nullopt});
    }
    return s;
}

void ReadSnapshot(benchmark::State& state) {
    const std::string text = doc::write_json(large_snapshot());
    for (auto _ : state) {
        auto snapshot = doc::read_document<CoreSnapshot>(text);
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ReadSnapshot)->Unit(benchmark::kMillisecond);

// Reading plus the import checks, which parse every runtime timestamp.
void ImportSnapshotChecks(benchmark::State& state) {
    const std::string text = doc::write_json(large_snapshot());
    for (auto _ : state) {
        auto snapshot = check_core_snapshot(text);
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ImportSnapshotChecks)->Unit(benchmark::kMillisecond);

void WriteSnapshot(benchmark::State& state) {
    const CoreSnapshot snapshot = large_snapshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = doc::write_json(snapshot);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WriteSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
