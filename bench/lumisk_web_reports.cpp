// The web filter's two busiest paths. An activity report of 64 pools (the most a request carries)
// from a child's browser, handled by the web-filter coordinator against the real policy engine
// holding 1,000 web rules: 64 "process_started" events, their verdicts, and the expiry step of the
// report. And the silence pass of the live-quota check over 10,000 open visits: the common pass
// that finds none silent, and the pass that ends them all (on an engine that only answers, so the
// coordinator's own work is what is timed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"
#include "web_filter/lumisk_coordinator.hpp"

namespace {

using namespace norvale;
using namespace norvale::daemon;
using contracts::Timestamp;

constexpr int kRules = 1000;
constexpr int kPools = 64;
constexpr int kOpenVisits = 10000;
const std::string kChild = "1001";
const Timestamp kMorning = Timestamp{std::chrono::sys_days(std::chrono::year{2026} / 3 / 14)} + std::chrono::hours(10);

class UtcOffset final : public platform::LocalTimeOffset {
public:
    std::int64_t secondsFromUtcAt(platform::WallTime) const override { return 0; }
};

class NullLog final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

// Accepts every event and asks for nothing.
class AnsweringEngine final : public PolicyCoreEventSubmitting {
public:
    Submitted submitProcessStarted(std::string_view, Timestamp, const PolicyCoreProcessStartedPayload&) override {
        return PolicyCoreProcessingResult{.accepted = true};
    }
    Submitted submitProcessStopped(std::string_view, Timestamp, const PolicyCoreProcessStoppedPayload&) override {
        return PolicyCoreProcessingResult{.accepted = true};
    }
};

std::string site(int i) { return "site-" + std::to_string(i) + ".example"; }

// One child with `rules` web rules, each a domain limited to 300 minutes a day.
std::string webRuleBundle(int rules) {
    using nlohmann::json;
    json list = json::array();
    for (int i = 0; i < rules; ++i) {
        list.push_back({{"rule_id", "w-" + std::to_string(i)},
                        {"tracking_key", "web:domain:" + site(i)},
                        {"display_name", site(i)},
                        {"matchers", json::array({{{"type", "domain_equals"}, {"value", site(i)}}})},
                        {"daily_limit_minutes", 300}});
    }
    return json{{"schema_version", 1},
                {"type", "policy_bundle"},
                {"device_id", "dev-1"},
                {"policy_revision", 1},
                {"child_policy_sets", json::array({{{"subject_platform_id", kChild}, {"compiled_app_rules", list}}})}}
        .dump();
}

struct Surroundings {
    platform::testing::FakeWallClock clock{kMorning};
    platform::SystemFileSystem files;
    NullLog log;
    MonitorDiagnostics diagnostics{{.enabled = false}, clock, files, [](std::string_view) {}, &log};
};

void BM_ActivityReportOf64PoolsWith1000WebRules(benchmark::State& state) {
    Surroundings around;
    UtcOffset offset;
    LinkedPolicyCoreLibrary library;
    PolicyCoreHost host({.deviceId = "dev-1", .dayResetTimeLocal = "00:00", .warningThresholdSeconds = {300}},
                        {.library = library, .localTimeOffset = offset, .wallClock = around.clock,
                         .newUuid = [] { return std::string("00000000-0000-4000-8000-000000000001"); }});
    if (!host.replacePolicyBundle(webRuleBundle(kRules))) {
        state.SkipWithError("the policy was not installed");
        return;
    }
    LumiskCoordinator coordinator({.policyCoreHost = &host, .diagnostics = &around.diagnostics, .logSink = &around.log});
    const std::set<std::string> children{kChild};
    std::vector<contracts::CompanionWebVisit> pools;
    for (int i = 0; i < kPools; ++i) pools.push_back({.host = site(i * (kRules / kPools)), .browser = "chrome"});

    Timestamp at = kMorning;
    std::size_t verdicts = 0;
    for (auto _ : state) {
        at += std::chrono::seconds(5);  // the extension's reporting period
        verdicts += coordinator.handleWebActivity(kChild, children, pools, "chrome", at).size();
    }
    if (verdicts != static_cast<std::size_t>(kPools) * state.iterations()) state.SkipWithError("verdicts went missing");
    state.SetItemsProcessed(state.iterations() * kPools);
}
BENCHMARK(BM_ActivityReportOf64PoolsWith1000WebRules)->Unit(benchmark::kMillisecond);

// 10,000 open visits: 100 children with 100 hosts each, reported at `at`.
void openVisits(LumiskCoordinator& coordinator, Timestamp at) {
    std::set<std::string> children;
    for (int child = 0; child < 100; ++child) children.insert(std::to_string(1001 + child));
    for (const std::string& child : children) {
        std::vector<contracts::CompanionWebVisit> visits;
        for (int i = 0; i < kOpenVisits / 100; ++i) visits.push_back({.host = site(i), .browser = "chrome"});
        coordinator.handleWebVisits(child, children, visits, at, false);
    }
}

void BM_SilencePassFindingNoneOf10000OpenVisitsSilent(benchmark::State& state) {
    Surroundings around;
    AnsweringEngine engine;
    LumiskCoordinator coordinator({.policyCoreHost = &engine, .diagnostics = &around.diagnostics, .logSink = &around.log});
    openVisits(coordinator, kMorning);
    for (auto _ : state) coordinator.stopSilentWebVisits(kMorning + std::chrono::seconds(30));
    if (coordinator.openVisitCount() != static_cast<std::size_t>(kOpenVisits)) state.SkipWithError("visits ended");
    state.SetItemsProcessed(state.iterations() * kOpenVisits);
}
BENCHMARK(BM_SilencePassFindingNoneOf10000OpenVisitsSilent)->Unit(benchmark::kMicrosecond);

void BM_SilencePassEndingAll10000OpenVisits(benchmark::State& state) {
    Surroundings around;
    AnsweringEngine engine;
    LumiskCoordinator coordinator({.policyCoreHost = &engine, .diagnostics = &around.diagnostics, .logSink = &around.log});
    Timestamp at = kMorning;
    for (auto _ : state) {
        state.PauseTiming();
        openVisits(coordinator, at);
        state.ResumeTiming();
        coordinator.stopSilentWebVisits(at + std::chrono::seconds(36));
        at += std::chrono::minutes(1);
    }
    if (coordinator.openVisitCount() != 0) state.SkipWithError("visits stayed open");
    state.SetItemsProcessed(state.iterations() * kOpenVisits);
}
BENCHMARK(BM_SilencePassEndingAll10000OpenVisits)->Unit(benchmark::kMillisecond);

}  // namespace
