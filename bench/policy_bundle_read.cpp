// Parsing and reading a large compiled-dialect policy bundle, as the engine does on every policy
// replacement: a family of children, each with many app rules, limits and overrides.
#include <benchmark/benchmark.h>

#include <string>

#include "doc/document.hpp"
#include "model/policy_bundle.hpp"

namespace {

using namespace norvale::policy;

CompiledAppRuleRequest make_rule(int i) {
    CompiledAppRuleRequest rule;
    rule.rule_id = "r-" + std::to_string(i);
    rule.tracking_key = "app:example-" + std::to_string(i);
    rule.display_name = "Example app " + std::to_string(i);
    rule.matchers = std::vector<AppMatcherRequest>{{"bundle_id_equals", "com.example.app" + std::to_string(i)},
                                                   {"process_name_equals", "example-" + std::to_string(i)},
                                                   {"path_prefix", "/opt/example-" + std::to_string(i)}};
    rule.group_tracking_key = "group:games";
    rule.group_daily_limit_minutes = 90;
    rule.daily_limit_minutes = 60;
    rule.allowed_local_time_ranges = std::vector<LocalTimeRangeRequest>{{"07:00", "08:00"}, {"15:00", "20:00"}};
    rule.usage_accounting = UsageAccountingRequest{std::vector<std::string>{"foreground"}, 120};
    return rule;
}

ChildPolicySetRequest make_child(int child, int rules) {
    ChildPolicySetRequest set;
    set.subject_platform_id = std::to_string(1000 + child);
    set.compiled_app_rules.emplace();
    for (int i = 0; i < rules; ++i) set.compiled_app_rules->push_back(make_rule(i));
    CompiledTimeLimitPolicyRequest limit;
    limit.target = {"group", "group:games", "Games"};
    limit.weekday_rules = std::vector<CompiledDayRuleRequest>{
        {{"mon", "tue", "wed", "thu", "fri"}, 60, std::vector<LocalTimeRangeRequest>{{"16:00", "19:00"}}},
        {{"sat", "sun"}, 120, std::nullopt}};
    set.compiled_time_limit_policies = std::vector<CompiledTimeLimitPolicyRequest>{limit};
    set.daily_overrides = std::vector<DailyOverrideRequest>{
        {"app:example-1", "add_minutes", 30, std::nullopt, "2024-09-14", "t-" + std::to_string(child)}};
    return set;
}

std::string make_bundle(int children, int rules) {
    CompiledPolicyBundleRequest bundle;
    bundle.schema_version = 1;
    bundle.type = "policy_bundle";
    bundle.policy_revision = 1;
    bundle.child_policy_sets.emplace();
    for (int c = 0; c < children; ++c) bundle.child_policy_sets->push_back(make_child(c, rules));
    return doc::write_json(bundle);
}

void ReadCompiledBundle(benchmark::State& state) {
    const std::string text = make_bundle(4, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bundle = read_policy_bundle_text(text);
        benchmark::DoNotOptimize(bundle);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadCompiledBundle)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
