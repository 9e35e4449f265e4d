// Classifying a launched process against a child's compiled rules, as the engine does on every
// process start, and the per-tick lookups over the same policy: the rule that a tracking key names
// and the limits that meter a rule.
#include <benchmark/benchmark.h>

#include <string>

#include "core/policy/classification.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "model/policy_state.hpp"

namespace {

using namespace norvale::policy;

PolicyRule make_rule(int i) {
    const std::string n = std::to_string(i);
    PolicyRule rule;
    rule.app = "Example " + n;
    rule.app_key = "example-" + n + ".exe";
    rule.tracking_key = "app:example-" + n;
    rule.display_name = "Example app " + n;
    rule.matchers = {{AppMatcherKind::process_name_equals, rule.app_key},
                     {AppMatcherKind::bundle_id_equals, "com.example.app" + n},
                     {AppMatcherKind::path_prefix, "/opt/example-" + n},
                     {AppMatcherKind::display_name_contains, "example app " + n}};
    rule.group_id = "games-" + std::to_string(i % 10);
    rule.group_daily_limit_minutes = 120;
    rule.daily_limit_minutes = 60;
    rule.allowed_path_prefixes = {"/opt/example-" + n};
    return rule;
}

TimeLimitPolicy make_limit(std::string kind, std::string key, std::string name) {
    DayLimitRule day;
    day.days_of_week = {1, 2, 3, 4, 5, 6, 7};
    day.total_limit_seconds = 3600;
    return TimeLimitPolicy{std::move(kind), std::move(key), std::move(name), {day}, {}};
}

PolicyState make_state(int rules) {
    PolicyStateParts parts;
    auto& own = parts.policies["1001"];
    auto& limits = parts.time_limit_policies["1001"];
    for (int i = 0; i < rules; ++i) {
        own.push_back(make_rule(i));
        limits.push_back(make_limit("app", own.back().tracking_key, own.back().display_name));
    }
    for (int g = 0; g < 10; ++g) {
        limits.push_back(make_limit("group", "group:games-" + std::to_string(g), "Games " + std::to_string(g)));
    }
    limits.push_back(make_limit("device", "screen:device", "Screen Time (This Device)"));
    limits.push_back(make_limit("global", "screen:global", "Screen Time (All Devices)"));
    return finalize_policy_state(std::move(parts));
}

ProcessDescriptor make_process(const std::string& n) {
    ProcessDescriptor d;
    d.subject_platform_id = "1001";
    d.raw_process_name = "example-" + n;
    d.display_name = "Example App " + n;
    d.normalized_path = "/opt/example-" + n + "/bin/example-" + n;
    d.bundle_id = "com.example.app" + n;
    d.path_present = true;
    return d;
}

void ClassifyMatchingProcess(benchmark::State& bench) {
    const int rules = static_cast<int>(bench.range(0));
    const PolicyState state = make_state(rules);
    const ProcessDescriptor process = make_process(std::to_string(rules / 2));
    for (auto _ : bench) benchmark::DoNotOptimize(classify_process_or_host(state, "1001", process));
}
BENCHMARK(ClassifyMatchingProcess)->Arg(10)->Arg(100)->Arg(1000);

void ClassifyUnknownProcess(benchmark::State& bench) {
    const PolicyState state = make_state(static_cast<int>(bench.range(0)));
    ProcessDescriptor process = make_process("unknown");
    process.host_executable_path = "/usr/lib/host/host-app";
    for (auto _ : bench) benchmark::DoNotOptimize(classify_process_or_host(state, "1001", process));
}
BENCHMARK(ClassifyUnknownProcess)->Arg(10)->Arg(100)->Arg(1000);

void PolicyByTrackingKey(benchmark::State& bench) {
    const int rules = static_cast<int>(bench.range(0));
    const PolicyState state = make_state(rules);
    const std::string key = "app:example-" + std::to_string(rules / 2);
    for (auto _ : bench) benchmark::DoNotOptimize(get_policy_by_tracking_key(state, "1001", key));
}
BENCHMARK(PolicyByTrackingKey)->Arg(10)->Arg(100)->Arg(1000);

void ApplicableLimitsForRule(benchmark::State& bench) {
    const int rules = static_cast<int>(bench.range(0));
    const PolicyState state = make_state(rules);
    const PolicyRule& rule = state.policies.at("1001")[static_cast<std::size_t>(rules / 2)];
    for (auto _ : bench) benchmark::DoNotOptimize(get_applicable_time_limit_policies_for_rule(state, "1001", rule));
}
BENCHMARK(ApplicableLimitsForRule)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
