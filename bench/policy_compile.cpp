// Compiling a large family policy in both dialects, as the engine does on every policy replacement:
// 10 children, each with 1,000 app rules of 5 matchers, plus limits, screen time, path classes,
// overrides (and, in the compiled dialect, time-extension decisions).
//
// Reported per benchmark: the time of one compile, and as counters the peak heap one compile uses
// ("peak_heap") and the heap the finished PolicyState holds ("state_heap"). The heap is counted by
// the replaced global operator new below during one extra, untimed compile, so that counting does
// not slow the timed ones.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/policy/compiled_policy_compiler.hpp"
#include "core/policy/legacy_policy_compiler.hpp"
#include "doc/document.hpp"
#include "model/policy_bundle.hpp"

// ---------------------------------------------------------------------------------------------
// Heap accounting: while counting is on, live bytes and their high-water mark, as malloc reports the
// block sizes.

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_live_bytes{0};
std::atomic<std::int64_t> g_peak_bytes{0};

void note_allocation(void* block) {
    if (block == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
    const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t live = g_live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void note_release(void* block) {
    if (block == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
    g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

// Kept out of line so that the compiler never sees a block from operator new reach std::free.
[[gnu::noinline]] void* counted_alloc(std::size_t size, std::size_t alignment) {
    void* block =
        alignment > alignof(std::max_align_t)
            ? std::aligned_alloc(alignment, (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment)
            : std::malloc(std::max<std::size_t>(size, 1));
    note_allocation(block);
    return block;
}

[[gnu::noinline]] void counted_free(void* block) {
    note_release(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = counted_alloc(size, 0)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t al) {
    if (void* block = counted_alloc(size, static_cast<std::size_t>(al))) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void operator delete(void* block) noexcept { counted_free(block); }
void operator delete[](void* block) noexcept { counted_free(block); }
void operator delete(void* block, std::size_t) noexcept { counted_free(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { counted_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { counted_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { counted_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { counted_free(block); }

// ---------------------------------------------------------------------------------------------
// The family policy.

namespace {

using namespace norvale::policy;

constexpr int kChildren = 10;
constexpr int kRulesPerChild = 1000;
constexpr const char* kDeviceId = "dev-7c41e2b9";
constexpr const char* kPlatform = "linux";

std::string n(int i) { return std::to_string(i); }

std::vector<AppMatcherRequest> five_matchers(int i) {
    return {{"process_name_equals", "Example-" + n(i)},
            {"bundle_id_equals", "Com.Example.App" + n(i)},
            {"path_prefix", "/opt/Example " + n(i) + "/"},
            {"display_name_contains", "Example App " + n(i)},
            {"domain_suffix", ".example-" + n(i) + ".com"}};
}

std::vector<LocalTimeRangeRequest> windows() { return {{"07:00", "08:00"}, {"15:00", "24:00"}}; }

UsageAccountingRequest accounting() { return {std::vector<std::string>{"foreground", "background"}, 120}; }

ScreenTimePolicyRequest screen_time() {
    ScreenTimePolicyRequest screen;
    screen.global_daily_limit_minutes = 240;
    ScreenTimeDevicePolicyRequest laptop;
    laptop.device_id = kDeviceId;
    laptop.weekday_rules = std::vector<CompiledDayRuleRequest>{{{"mon", "tue", "wed", "thu", "fri"}, 120, windows()},
                                                               {{"sat", "sun"}, 240, std::nullopt}};
    screen.devices = {laptop};
    return screen;
}

std::vector<CompiledTimeLimitPolicyRequest> explicit_limits() {
    CompiledTimeLimitPolicyRequest games;
    games.target = {"group", "group:games", "Games"};
    games.weekday_rules = std::vector<CompiledDayRuleRequest>{
        {{"mon", "tue", "wed", "thu", "fri"}, 60, std::vector<LocalTimeRangeRequest>{{"16:00", "19:00"}}},
        {{"sat", "sun"}, 120, std::nullopt}};
    return {games};
}

std::vector<PathClassPolicyRequest> path_classes() {
    return {{"downloads", "block", true, true}, {"user_writable", "allow_notify", std::nullopt, std::nullopt}};
}

std::vector<DailyOverrideRequest> overrides() {
    return {{"app:example-1", "add_minutes", 30, std::nullopt, "2024-09-14", "t-1"},
            {"group:games", "block", std::nullopt, "2024-09-14T17:00:00Z", "2024-09-14", "t-2"}};
}

CompiledAppRuleRequest compiled_rule(int i) {
    CompiledAppRuleRequest rule;
    rule.rule_id = "r-" + n(i);
    rule.tracking_key = "app:example-" + n(i);
    rule.display_name = "Example app " + n(i);
    rule.matchers = five_matchers(i);
    rule.allowed_path_classes = std::vector<std::string>{"Applications"};
    rule.blocked_path_prefixes = std::vector<std::string>{"/tmp/", "/media"};
    rule.group_tracking_key = "group:games";
    rule.group_display_name = "Games";
    rule.group_daily_limit_minutes = 90;
    rule.daily_limit_minutes = 60;
    rule.allowed_local_time_ranges = windows();
    rule.usage_accounting = accounting();
    return rule;
}

PolicyRuleRequest legacy_rule(int i) {
    PolicyRuleRequest rule;
    rule.app = "Example-" + n(i);
    rule.app_key = "app:example-" + n(i);
    rule.display_name = "Example app " + n(i);
    rule.matchers = five_matchers(i);
    rule.allowed_path_classes = std::vector<std::string>{"Applications"};
    rule.blocked_path_prefixes = std::vector<std::string>{"/tmp/", "/media"};
    rule.group_id = "games";
    rule.group_display_name = "Games";
    rule.group_daily_limit_minutes = 90;
    rule.daily_limit_minutes = 60;
    rule.allowed_local_time_ranges = windows();
    rule.usage_accounting = accounting();
    return rule;
}

CompiledPolicyBundleRequest compiled_bundle() {
    CompiledPolicyBundleRequest bundle;
    bundle.schema_version = 1;
    bundle.type = "policy_bundle";
    bundle.device_id = kDeviceId;
    bundle.policy_revision = 1;
    bundle.child_policy_sets.emplace();
    for (int c = 0; c < kChildren; ++c) {
        ChildPolicySetRequest set;
        set.subject_platform_id = n(1000 + c);
        set.screen_time_policy = screen_time();
        set.compiled_app_rules.emplace();
        for (int i = 0; i < kRulesPerChild; ++i) set.compiled_app_rules->push_back(compiled_rule(i));
        set.compiled_time_limit_policies = explicit_limits();
        set.path_class_policies = path_classes();
        set.default_unknown_app_policy = UnknownAppPolicyRequest{"track_only", true, false};
        set.daily_overrides = overrides();
        set.time_extension_decisions = std::vector<TimeExtensionDecisionRequest>{
            {"ter-1", "app:example-1", "Example app 1", "granted", 15, "2024-09-14T16:10:00Z", "Enjoy"}};
        bundle.child_policy_sets->push_back(std::move(set));
    }
    return bundle;
}

PolicyBundleRequest legacy_bundle() {
    PolicyBundleRequest bundle;
    bundle.schema_version = 1;
    bundle.type = "policy_bundle";
    bundle.device_id = kDeviceId;
    bundle.policy_revision = 1;
    bundle.child_policies.emplace();
    for (int c = 0; c < kChildren; ++c) {
        ChildPolicyEntryRequest entry;
        entry.user_sid = n(1000 + c);
        entry.screen_time = screen_time();
        entry.policies.emplace();
        for (int i = 0; i < kRulesPerChild; ++i) entry.policies->push_back(legacy_rule(i));
        entry.compiled_time_limit_policies = explicit_limits();
        entry.path_class_policies = path_classes();
        entry.default_unknown_app_policy = UnknownAppPolicyRequest{"track_only", true, false};
        entry.daily_overrides = overrides();
        bundle.child_policies->push_back(std::move(entry));
    }
    return bundle;
}

// ---------------------------------------------------------------------------------------------
// Benchmarks

// Heap use of one compile: its peak, and what the result holds once the compile's temporaries are gone.
struct HeapUse {
    std::int64_t peak = 0;
    std::int64_t retained = 0;
};

template <class Compile>
HeapUse measure_heap(Compile compile) {
    g_live_bytes.store(0, std::memory_order_relaxed);
    g_peak_bytes.store(0, std::memory_order_relaxed);
    g_counting.store(true, std::memory_order_relaxed);
    auto compiled = compile();
    HeapUse use{g_peak_bytes.load(std::memory_order_relaxed), g_live_bytes.load(std::memory_order_relaxed)};
    g_counting.store(false, std::memory_order_relaxed);
    return use;
}

// Times `compile` once per iteration (the state is freed untimed) and reports the heap of one compile.
template <class Compile>
void run_compile(benchmark::State& state, Compile compile) {
    if (auto probe = compile(); !probe) {
        state.SkipWithError(probe.error().message.c_str());
        return;
    }
    const HeapUse heap = measure_heap(compile);
    for (auto _ : state) {
        auto compiled = compile();
        benchmark::DoNotOptimize(compiled);
        state.PauseTiming();
        { auto drop = std::move(compiled); }
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["peak_heap"] = Counter(static_cast<double>(heap.peak), Counter::kDefaults, Counter::OneK::kIs1024);
    state.counters["state_heap"] =
        Counter(static_cast<double>(heap.retained), Counter::kDefaults, Counter::OneK::kIs1024);
    state.counters["rules"] = static_cast<double>(kChildren * kRulesPerChild);
}

void CompileCompiledDialect(benchmark::State& state) {
    const CompiledPolicyBundleRequest bundle = compiled_bundle();
    run_compile(state, [&] { return compile_compiled_policy(bundle, kDeviceId, kPlatform); });
}
BENCHMARK(CompileCompiledDialect)->Unit(benchmark::kMillisecond);

void CompileLegacyDialect(benchmark::State& state) {
    const PolicyBundleRequest bundle = legacy_bundle();
    run_compile(state, [&] { return compile_policy(bundle, kDeviceId, kPlatform); });
}
BENCHMARK(CompileLegacyDialect)->Unit(benchmark::kMillisecond);

// The whole way from bundle text to PolicyState (parse, read, compile), without the engine's checks.
CompileResult<PolicyState> compile_text(const std::string& text) {
    auto bundle = read_policy_bundle_text(text);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    if (const auto* compiled = std::get_if<CompiledPolicyBundleRequest>(&*bundle)) {
        return compile_compiled_policy(*compiled, kDeviceId, kPlatform);
    }
    return compile_policy(std::get<PolicyBundleRequest>(*bundle), kDeviceId, kPlatform);
}

void ReadAndCompileCompiledDialect(benchmark::State& state) {
    const std::string text = doc::write_json(compiled_bundle());
    run_compile(state, [&] { return compile_text(text); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadAndCompileCompiledDialect)->Unit(benchmark::kMillisecond);

void ReadAndCompileLegacyDialect(benchmark::State& state) {
    const std::string text = doc::write_json(legacy_bundle());
    run_compile(state, [&] { return compile_text(text); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadAndCompileLegacyDialect)->Unit(benchmark::kMillisecond);

}  // namespace
