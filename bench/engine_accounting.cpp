// One tick's accounting pass (the lease pass and the paused pass) over 10, 100 and 1,000 open app
// sessions: ten apps per child, each app in one of two groups and metered by its own limit, the
// groups by theirs and the child's screen by a device limit. Every iteration is a tick ten seconds
// after the last, so every session is accounted and none runs out of lease.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/engine/policy_core.hpp"
#include "model/policy_state.hpp"

namespace {

using namespace norvale::policy;

constexpr int kAppsPerChild = 10;
constexpr std::int64_t kStart = 1709978400;  // 2024-03-09T10:00:00Z

TimeLimitPolicy make_limit(std::string kind, std::string key) {
    DayLimitRule day;
    day.days_of_week = {1, 2, 3, 4, 5, 6, 7};
    day.total_limit_seconds = 3600;
    TimeLimitPolicy limit{std::move(kind), key, "Limit " + key, {day}, {}};
    limit.usage_accounting.idle_pause_after_seconds = 120;
    return limit;
}

std::unique_ptr<PolicyCore> engine_with_sessions(int sessions) {
    auto created = PolicyCore::create(CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", {}, 300});
    if (!created) return nullptr;
    std::unique_ptr<PolicyCore> core = std::move(created->core);

    const int children = (sessions + kAppsPerChild - 1) / kAppsPerChild;
    PolicyStateParts parts;
    for (int c = 0; c < children; ++c) {
        auto& limits = parts.time_limit_policies[std::to_string(1000 + c)];
        for (int a = 0; a < kAppsPerChild; ++a) limits.push_back(make_limit("app", "app:example-" + std::to_string(a)));
        limits.push_back(make_limit("group", "group:games"));
        limits.push_back(make_limit("group", "group:school"));
        limits.push_back(make_limit("device", "screen:device"));
    }
    core->put_policy_in_force(finalize_policy_state(std::move(parts)));

    const Instant start{kStart, 0};
    for (int i = 0; i < sessions; ++i) {
        const std::string subject = std::to_string(1000 + i / kAppsPerChild);
        const std::string app = "app:example-" + std::to_string(i % kAppsPerChild);
        ActiveProcess process;
        process.app = App{"example", "/usr/bin/example", "Example", app, "linux", "dev-1"};
        process.subject_platform_id = subject;
        process.app_tracking_key = app;
        process.app_key = app;
        process.group_tracking_key = i % 2 == 0 ? "group:games" : "group:school";
        process.display_name = "Example";
        process.process_id = 100 + i;
        process.process_started_at = start;
        core->add_active_process(std::move(process), start);
        if (i % kAppsPerChild == 0) core->runtime().user_activity[subject] = UserActivity{100 + i, std::nullopt};
    }
    return core;
}

void AccountingPassPerTick(benchmark::State& state) {
    auto core = engine_with_sessions(static_cast<int>(state.range(0)));
    if (!core) {
        state.SkipWithError("engine creation failed");
        return;
    }
    Instant now{kStart, 0};
    for (auto _ : state) {
        now.seconds += 10;
        benchmark::DoNotOptimize(core->apply_leases(now, 0));
        benchmark::DoNotOptimize(core->apply_paused_leases(now, 0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["sessions"] = static_cast<double>(core->runtime().active_app_sessions.size());
}
BENCHMARK(AccountingPassPerTick)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
