// The engine's calls as the daemon makes them, through the C functions of the shared library:
// - a "process_started" decision against a child's policy of 10, 1,000 and 10,000 app rules;
// - a snapshot batch of 2,000 observations against 1,000 rules;
// - an export of 50,000 usage buckets followed by their import into a second engine;
// - a status query of a child with 1,000 limits;
// - the heap a policy of 10,000 rules holds once in force;
// - a start whose instants lie millennia apart (a process started in year 0001, an event in 9999).
// The policy is the shape a family's compiled bundle takes: every rule names its process, allows
// its own folder, belongs to one of ten groups and carries an app and a group limit; the child also
// has a screen-time limit with an allowed window. Single calls report their median ("p50_us") beside
// Google Benchmark's mean, and their fastest ("min_us").
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/policy_core.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "doc/document.hpp"
#include "norvale_policy_core.h"
#include "support/app_rule_bundle.hpp"
#include "util/keys.hpp"
#include "util/usage_date.hpp"

namespace {

using nlohmann::json;
using namespace norvale::policy;

constexpr int kGroups = 10;
constexpr const char* kSubject = "1001";
constexpr const char* kNow = "2024-03-09T10:00:00Z";

std::string rule_name(int i) { return "example-" + std::to_string(i); }

std::string bundle_text(int rules) { return norvale::bench::appRuleBundleText(rules, kSubject, kGroups); }

const std::uint8_t* bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// One engine behind its handle; every answer is copied out and its buffer freed at once.
class Engine {
public:
    Engine() {
        const std::string config =
            R"({"schema_version":1,"type":"core_config","device_id":"dev-1","platform":"linux",)"
            R"("day_reset_time_local":"04:00","warning_threshold_seconds":[300],"lease_duration_seconds":300})";
        NorvaleBuffer out{};
        if (norvale_core_create(bytes(config), config.size(), &handle_, &out) != 0) handle_ = nullptr;
        norvale_core_free_buffer(out.pointer, out.length);
    }
    ~Engine() {
        if (handle_ != nullptr) norvale_core_destroy(handle_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool ok() const { return handle_ != nullptr; }
    PolicyCore& core() { return *static_cast<PolicyCore*>(handle_); }

    bool replace_policy(const std::string& bundle) { return call(norvale_core_replace_policy, bundle).first == 0; }
    std::pair<std::int32_t, std::string> submit(const std::string& event) { return call(norvale_core_submit_event, event); }
    std::pair<std::int32_t, std::string> query(const std::string& query) { return call(norvale_core_query_status, query); }
    std::pair<std::int32_t, std::string> import(const std::string& snapshot) {
        return call(norvale_core_import_snapshot, snapshot);
    }
    std::pair<std::int32_t, std::string> export_snapshot() {
        NorvaleBuffer out{};
        const std::int32_t code = norvale_core_export_snapshot(handle_, &out);
        std::string text(reinterpret_cast<const char*>(out.pointer), out.length);
        norvale_core_free_buffer(out.pointer, out.length);
        return {code, std::move(text)};
    }

private:
    template <class F>
    std::pair<std::int32_t, std::string> call(F function, const std::string& document) {
        NorvaleBuffer out{};
        const std::int32_t code = function(handle_, bytes(document), document.size(), &out);
        std::string text(reinterpret_cast<const char*>(out.pointer), out.length);
        norvale_core_free_buffer(out.pointer, out.length);
        return {code, std::move(text)};
    }

    void* handle_ = nullptr;
};

std::unique_ptr<Engine> engine_with_rules(int rules) {
    auto engine = std::make_unique<Engine>();
    if (!engine->ok() || !engine->replace_policy(bundle_text(rules))) return nullptr;
    return engine;
}

json observation(int pid, const std::string& name, const char* started = "2024-03-09T09:00:00Z") {
    return {{"subject_platform_id", kSubject},
            {"process_id", pid},
            {"process_started_at_utc", started},
            {"raw_process_name", name},
            {"normalized_path", "/opt/" + name + "/" + name},
            {"path_present", true},
            {"is_trusted_location", false}};
}

std::string event_text(const std::string& type, json payload, const char* occurred = kNow) {
    const json event = {{"schema_version", 1},
                        {"type", "event"},
                        {"event_id", "ev-1"},
                        {"event_type", type},
                        {"source", "monitor"},
                        {"sequence_number", nullptr},
                        {"occurred_at_utc", occurred},
                        {"local_offset_minutes", 0},
                        {"payload", std::move(payload)}};
    return event.dump();
}

// True when the call succeeded with a primary reason that begins with `reason`.
bool answered_with(const std::pair<std::int32_t, std::string>& answer, const std::string& reason) {
    return answer.first == 0 && answer.second.find("\"primary_reason_code\":\"" + reason) != std::string::npos;
}

void report_median(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    // On a busy machine the fastest call is the one least disturbed by other work.
    state.counters["min_us"] = *std::min_element(micros.begin(), micros.end());
}

// Times each call of `body` on its own and reports the median as "p50_us".
template <class Body>
void timed_calls(benchmark::State& state, Body body) {
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("the call was not answered as expected");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        if (micros.size() < micros.capacity()) micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    report_median(state, micros);
}

// A start of the process that the middle rule names, repeated with the same process id at the same
// instant it started: after the first the process is known and nothing is left to account, so every
// call is the same classification and check.
void StartDecision(benchmark::State& state) {
    const int rules = static_cast<int>(state.range(0));
    auto engine = engine_with_rules(rules);
    if (!engine) {
        state.SkipWithError("engine or policy set-up failed");
        return;
    }
    const std::string text = event_text("process_started", observation(4242, rule_name(rules / 2), kNow));
    timed_calls(state, [&] { return answered_with(engine->submit(text), "allowed_"); });
}
BENCHMARK(StartDecision)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A start whose instants lie millennia apart, on a fresh engine each time so that every call
// accounts the whole gap: argument 0 reports now a process that started in year 0001; argument 1
// reports in year 9999 a second process while the first, started now, still holds its lease. Only
// the call itself is timed.
void FarInstantStart(benchmark::State& state) {
    const bool eventFar = state.range(0) == 1;
    const std::string first = event_text("process_started", observation(4242, rule_name(5), kNow));
    const std::string call = eventFar ? event_text("process_started", observation(4243, rule_name(5), kNow),
                                                   "9999-12-31T12:00:00Z")
                                      : event_text("process_started", observation(4242, rule_name(5), "0001-01-01T00:00:00Z"));
    std::vector<double> micros;
    for (auto _ : state) {
        auto engine = engine_with_rules(10);
        if (!engine || (eventFar && engine->submit(first).first != 0)) {
            state.SkipWithError("engine or policy set-up failed");
            return;
        }
        const auto begin = std::chrono::steady_clock::now();
        const auto answer = engine->submit(call);
        const auto end = std::chrono::steady_clock::now();
        if (answer.first != 0) {
            state.SkipWithError("the call was not answered");
            return;
        }
        const std::chrono::duration<double> taken = end - begin;
        state.SetIterationTime(taken.count());
        micros.push_back(taken.count() * 1e6);
    }
    report_median(state, micros);
}
BENCHMARK(FarInstantStart)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A sweep of 2,000 processes of the child spread over the rules, each in its rule's folder; every
// iteration repeats it at the same instant.
void SnapshotBatch(benchmark::State& state) {
    const int rules = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    auto engine = engine_with_rules(rules);
    if (!engine) {
        state.SkipWithError("engine or policy set-up failed");
        return;
    }
    json observations = json::array();
    for (int i = 0; i < count; ++i) observations.push_back(observation(1000 + i, rule_name(i % rules)));
    const std::string text =
        event_text("process_snapshot_batch", {{"scope", "sweep"}, {"observations", std::move(observations)}});
    timed_calls(state, [&] { return answered_with(engine->submit(text), "allowed_tracking_started"); });
    state.counters["active"] = static_cast<double>(engine->core().runtime().active_processes.size());
}
BENCHMARK(SnapshotBatch)->Args({1'000, 2'000})->Unit(benchmark::kMillisecond);

// The status of the child with every rule's app limit, the ten group limits and the screen limit,
// while a hundred of its apps run.
void StatusQuery(benchmark::State& state) {
    const int rules = static_cast<int>(state.range(0));
    auto engine = engine_with_rules(rules);
    if (!engine) {
        state.SkipWithError("engine or policy set-up failed");
        return;
    }
    json observations = json::array();
    for (int i = 0; i < 100; ++i) observations.push_back(observation(1000 + i, rule_name(i * (rules / 100))));
    engine->submit(event_text("process_snapshot_batch", {{"scope", "sweep"}, {"observations", observations}}));
    const std::string text = json{{"schema_version", 1},
                                  {"type", "status_query"},
                                  {"occurred_at_utc", "2024-03-09T10:01:00Z"},
                                  {"local_offset_minutes", 0},
                                  {"subject_platform_id", kSubject},
                                  {"include_runtime_ids", true}}
                                 .dump();
    timed_calls(state, [&] { return engine->query(text).first == 0; });
    state.counters["limits"] =
        static_cast<double>(get_effective_time_limit_policies_for_user(engine->core().policy(), kSubject).size());
}
BENCHMARK(StatusQuery)->Arg(1'000)->Unit(benchmark::kMillisecond);

// An engine whose state holds `buckets` usage buckets of three children over twenty limited targets
// each (one bucket per target and day, the newest days first) and a running day's warnings and
// blocks, put in through an import.
std::unique_ptr<Engine> engine_with_buckets(int buckets) {
    constexpr int kChildren = 3;
    constexpr int kTargets = 20;
    const Instant now{1678334400 + 400 * 86400LL, 0};
    auto created = PolicyCore::create(CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", {}, 300});
    if (!created) return nullptr;
    RuntimeState& runtime = created->core->runtime();
    for (int i = 0; i < buckets; ++i) {
        const int day = i / (kChildren * kTargets);
        const std::string subject = std::to_string(1001 + i % kChildren);
        const int t = (i / kChildren) % kTargets;
        const std::string target = t == 0 ? "screen:device" : "app:com.example.application-" + std::to_string(t);
        const std::string key =
            build_state_key(subject, target, get_usage_date(Instant{now.seconds - day * 86400LL, 0}, 0, 0));
        runtime.usage_buckets[key] = UsageTimeBreakdown{i % 3600, i % 600, i % 60, i % 30};
        runtime.billable_seconds[key] = i % 3600;
        if (day == 0) runtime.warning_state[key] = {300, 600};
        if (day == 0 && t % 5 == 0) runtime.blocked_state.insert(key);
    }
    auto engine = engine_with_rules(10);
    if (!engine || engine->import(doc::write_json(created->core->export_snapshot())).first != 0) return nullptr;
    return engine;
}

// One export written by the library and imported by a second engine, as a host does when it edits
// a snapshot.
void ExportThenImport(benchmark::State& state) {
    auto source = engine_with_buckets(static_cast<int>(state.range(0)));
    auto target = engine_with_rules(10);
    if (!source || !target) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    std::size_t bytes_written = 0;
    timed_calls(state, [&] {
        auto exported = source->export_snapshot();
        bytes_written = exported.second.size();
        return exported.first == 0 && target->import(exported.second).first == 0;
    });
    state.counters["document_bytes"] = static_cast<double>(bytes_written);
    state.counters["buckets"] = static_cast<double>(target->core().runtime().usage_buckets.size());
}
BENCHMARK(ExportThenImport)->Arg(50'000)->Unit(benchmark::kMillisecond);

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// The heap an engine holds once a policy of `rules` rules is in force, beyond the empty engine; the
// bundle text and every answer are freed before it is measured. Each iteration builds a new engine.
void PolicyMemory(benchmark::State& state) {
    const int rules = static_cast<int>(state.range(0));
    const std::string bundle = bundle_text(rules);
    double held = 0;
    for (auto _ : state) {
        auto engine = std::make_unique<Engine>();
        const std::size_t before = heap_in_use();
        if (!engine->replace_policy(bundle)) {
            state.SkipWithError("the policy was refused");
            return;
        }
        held = static_cast<double>(heap_in_use()) - static_cast<double>(before);
        benchmark::DoNotOptimize(engine);
    }
    state.counters["policy_MiB"] = held / (1024.0 * 1024.0);
    state.counters["bytes_per_rule"] = held / rules;
}
BENCHMARK(PolicyMemory)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
