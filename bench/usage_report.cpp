// A child's usage report is built on every usage upload from the engine's status (one target per
// tracked app, group, screen or web domain) and the engine's exported snapshot. Building one for 10,
// 100 and 1,000 targets against a snapshot with 10,000 warning entries measures the mapper alone;
// the second benchmark adds what the upload does next: the web-monitoring filter of a child whose
// web monitoring is off, and the JSON text of the filtered report.
#include <benchmark/benchmark.h>

#include <string>

#include "cloud/sync/remote_usage_snapshot_mapper.hpp"
#include "cloud/sync/web_monitoring_filter.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace {

using namespace norvale;
using Json = contracts::coding::Json;
using namespace std::chrono;

const contracts::Timestamp kReportMoment = sys_days(2026y / March / 4) + hours(10);
constexpr int kWarningEntries = 10'000;

// Every fourth target a web domain, every third one running, every fifth one blocked.
daemon::PolicyCoreStatusSnapshot statusWith(int targets) {
    daemon::PolicyCoreStatusSnapshot status{.subjectPlatformId = "501", .policyRevision = 12};
    for (int i = 0; i < targets; ++i) {
        const bool web = i % 4 == 0;
        daemon::PolicyCoreStatusTarget target{
            .trackingKey = web ? "web:domain:site" + std::to_string(i) + ".example.com" : "app:com.example.app" + std::to_string(i),
            .state = i % 5 == 0 ? "blocked" : "allowed",
            .reasonCode = i % 5 == 0 ? "blocked_quota_exhausted" : "allowed_tracking_started",
            .dailyLimitSeconds = 3600,
            .remainingSeconds = 1200,
            .targetKind = web ? "web" : "app",
            .displayName = "Target " + std::to_string(i),
            .usage = {.total = {.foregroundSeconds = 2400, .backgroundSeconds = 60}, .billableSeconds = 2400},
            .activeRuntimeCount = i % 3 == 0 ? 1 : 0,
        };
        if (i % 3 == 0) target.activeRuntimeIds = std::vector<std::int64_t>{1000 + i};
        status.targets.push_back(std::move(target));
    }
    return status;
}

// Half of the warning entries are the child's of the day, on the targets' keys (and some on keys
// no target has); the rest belong to other children or days.
Json snapshotWith(int targets) {
    Json warnings = Json::array();
    for (int i = 0; i < kWarningEntries; ++i) {
        const int target = i % (targets + targets / 10 + 1);
        const bool web = target % 4 == 0;
        warnings.push_back({{"subject_platform_id", i % 2 == 0 ? "501" : "502"},
                            {"usage_date", i % 4 == 1 ? "2026-03-03" : "2026-03-04"},
                            {"tracking_key", web ? "web:domain:site" + std::to_string(target) + ".example.com"
                                                 : "app:com.example.app" + std::to_string(target)},
                            {"threshold_seconds", 60 * (i % 7 + 1)}});
    }
    return Json{{"user_activity", Json::array({{{"subject_platform_id", "501"}, {"foreground_process_id", 1000}}})},
                {"active_processes", Json::array({{{"subject_platform_id", "501"},
                                                   {"process_id", 1000},
                                                   {"raw_process_name", "app0"},
                                                   {"app_tracking_key", "web:domain:site0.example.com"}}})},
                {"warning_state", std::move(warnings)}};
}

void BuildReport(benchmark::State& state) {
    const auto status = statusWith(static_cast<int>(state.range(0)));
    const Json snapshot = snapshotWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto report = daemon::RemoteUsageSnapshotMapper::buildReport("501", "2026-03-04", kReportMoment, status, snapshot);
        benchmark::DoNotOptimize(report);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildReport)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BuildFilterAndEncodeReport(benchmark::State& state) {
    const auto status = statusWith(static_cast<int>(state.range(0)));
    const Json snapshot = snapshotWith(static_cast<int>(state.range(0)));
    const std::string bundle = R"({"child_policies": [{"user_sid": "501", "web_monitoring": "off", "policies": [
        {"matchers": [{"type": "domain_suffix", "value": "site1.example.com"}]}]}]})";
    const contracts::coding::Encoder encoder(contracts::coding::Style{});
    for (auto _ : state) {
        auto report = daemon::RemoteUsageSnapshotMapper::buildReport("501", "2026-03-04", kReportMoment, status, snapshot);
        if (const auto filter = daemon::WebMonitoringFilter::forSubject("501", bundle)) {
            benchmark::DoNotOptimize(filter->filter(report));
        }
        auto text = encoder.encode(report);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildFilterAndEncodeReport)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
