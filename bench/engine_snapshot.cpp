// Exporting and importing the engine's whole state, as the C interface does it (export and write
// into the result buffer; read, check and import), for 1,000, 10,000 and 50,000 usage buckets:
// three children with twenty limited targets each, one bucket per target and day, so 21,900
// buckets are a year of use. Beside the buckets the state holds what a running day adds:
// processes, sessions, warnings, blocks and requests for more time. The import goes into a new
// engine, as the daemon's at its start (ImportSnapshot), or over a state as large, which it lets go
// (ImportSnapshotOverState). Load offered: the counters "buckets" and "document_bytes".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/engine/policy_core.hpp"
#include "core/engine/result_buffer.hpp"
#include "doc/document.hpp"
#include "model/policy_state.hpp"
#include "model/request_checks.hpp"
#include "util/keys.hpp"
#include "util/usage_date.hpp"

namespace {

using namespace norvale::policy;

constexpr int kChildren = 3;
constexpr int kTargets = 20;
constexpr std::int64_t kFirstDay = 1678334400;  // 2023-03-09T04:00:00Z
const Instant kNow{kFirstDay + 400 * 86400LL, 0};

std::string subject(int child) { return std::to_string(1001 + child); }
std::string target(int t) { return t == 0 ? "screen:device" : "app:com.example.application-" + std::to_string(t); }

PolicyState policy() {
    PolicyStateParts parts;
    parts.policy_revision = 3;
    parts.policy_hash = "sha256:0123456789abcdef";
    for (int c = 0; c < kChildren; ++c) {
        auto& limits = parts.time_limit_policies[subject(c)];
        for (int t = 0; t < kTargets; ++t) {
            DayLimitRule day;
            day.days_of_week = {1, 2, 3, 4, 5, 6, 7};
            day.total_limit_seconds = 3600;
            TimeLimitPolicy limit{t == 0 ? "device" : "app", target(t), "Target " + std::to_string(t), {day}, {}};
            limit.usage_accounting.background_billable = t % 2 == 0;
            limits.push_back(std::move(limit));
        }
    }
    return finalize_policy_state(std::move(parts));
}

std::unique_ptr<PolicyCore> engine() {
    auto created = PolicyCore::create(CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", {}, 300});
    if (!created) return nullptr;
    created->core->put_policy_in_force(policy());
    return std::move(created->core);
}

// `buckets` usage buckets, the newest days first filled, and a day's worth of everything else.
std::unique_ptr<PolicyCore> busy_engine(int buckets) {
    auto core = engine();
    if (!core) return nullptr;
    RuntimeState& runtime = core->runtime();
    const int per_day = kChildren * kTargets;
    for (int i = 0; i < buckets; ++i) {
        const int day = i / per_day;
        const int child = i % kChildren;
        const int t = (i / kChildren) % kTargets;
        const std::string date = get_usage_date(Instant{kNow.seconds - day * 86400LL, 0}, 0, 0);
        const std::string key = build_state_key(subject(child), target(t), date);
        runtime.usage_buckets[key] = UsageTimeBreakdown{i % 3600, i % 600, i % 60, i % 30};
        runtime.billable_seconds[key] = i % 3600;
        if (day == 0) runtime.warning_state[key] = {300, 600};
        if (day == 0 && t % 5 == 0) runtime.blocked_state.insert(key);
    }
    for (int c = 0; c < kChildren; ++c) {
        for (int p = 0; p < 10; ++p) {
            ActiveProcess process;
            process.app = App{"application", "/opt/example/application", "Application", target(1 + p), "linux",
                              "dev-1"};
            process.subject_platform_id = subject(c);
            process.app_tracking_key = target(1 + p);
            process.app_key = target(1 + p);
            process.display_name = "Application";
            process.platform = "linux";
            process.device_id = "dev-1";
            process.process_id = 1000 * (c + 1) + p;
            process.raw_process_name = "application";
            process.bin_path = "/opt/example/application";
            const Instant started{kNow.seconds - 3600, 0};
            process.process_started_at = started;
            core->add_active_process(std::move(process), started);
        }
        for (int r = 0; r < 5; ++r) {
            TimeExtensionRequestState request;
            request.subject_platform_id = subject(c);
            request.request_id = "req-" + std::to_string(r);
            request.tracking_key = target(1 + r);
            request.display_name = "Application";
            request.requested_minutes = 15;
            request.requested_at = Instant{kNow.seconds - 600 * r, 0};
            runtime.time_extension_requests[build_request_key(subject(c), request.request_id)] = std::move(request);
        }
    }
    return core;
}

void ExportSnapshot(benchmark::State& state) {
    auto core = busy_engine(static_cast<int>(state.range(0)));
    if (!core) {
        state.SkipWithError("engine creation failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Written into the buffer the C interface hands out, which its caller frees.
        const WrittenBuffer written = to_buffer(core->export_snapshot());
        bytes = written.buffer.length;
        benchmark::DoNotOptimize(written.buffer.pointer);
        release_buffer(written.buffer.pointer, written.buffer.length);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["document_bytes"] = static_cast<double>(bytes);
    state.counters["buckets"] = static_cast<double>(core->runtime().usage_buckets.size());
}
BENCHMARK(ExportSnapshot)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Reading and importing the exported document: into a new engine, as the daemon does once at its
// start (making the engine is not timed), or over a state as large, which the import then lets go.
void import_snapshot(benchmark::State& state, bool over_state) {
    auto source = busy_engine(static_cast<int>(state.range(0)));
    if (!source) {
        state.SkipWithError("engine creation failed");
        return;
    }
    const std::string text = doc::write_json(source->export_snapshot());
    std::unique_ptr<PolicyCore> core = over_state ? std::move(source) : nullptr;
    for (auto _ : state) {
        if (!over_state) {
            state.PauseTiming();
            core = engine();
            state.ResumeTiming();
        }
        if (!core) {
            state.SkipWithError("engine creation failed");
            return;
        }
        auto snapshot = check_core_snapshot(text);
        if (!snapshot) {
            state.SkipWithError("the exported snapshot did not read");
            return;
        }
        auto result = core->import_snapshot(std::move(*snapshot));
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["document_bytes"] = static_cast<double>(text.size());
    state.counters["buckets"] = static_cast<double>(core->runtime().usage_buckets.size());
}

void ImportSnapshot(benchmark::State& state) { import_snapshot(state, false); }
BENCHMARK(ImportSnapshot)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void ImportSnapshotOverState(benchmark::State& state) { import_snapshot(state, true); }
BENCHMARK(ImportSnapshotOverState)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
