// One policy refresh that installs a changed bundle of 1 MiB and of 10 MiB, end to end: the GET
// to the fake service on the loopback, the answer read and rebuilt into the bundle document, the
// real engine's install and the cached copy written; and the engine's install of the same bytes
// alone. Besides the time, the process's peak resident memory before and after, and that growth
// in bundle sizes: the difference between the two shows how many copies of the bundle the client
// itself holds at once (the answer text, the parsed answer, the bundle's bytes, the cached copy).

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/sync/remote_policy_sync.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"

namespace {

using namespace norvale;

double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

class MemoryBundleStore final : public daemon::RawPolicyBundleStore {
public:
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override { return bundle; }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view bytes) override {
        bundle = std::string(bytes);
        return {};
    }
    std::optional<std::string> bundle;
};

// A valid bundle for one child, grown to about `bytes` by app rules the engine compiles.
nlohmann::json bundleOfSize(std::size_t bytes) {
    nlohmann::json rules = nlohmann::json::array();
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        nlohmann::json rule = {{"rule_id", "r-" + std::to_string(i)},
                               {"tracking_key", "app:game-" + std::to_string(i)},
                               {"display_name", "Game number " + std::to_string(i)},
                               {"matchers", {{{"type", "process_name_equals"}, {"value", "game-" + std::to_string(i)}}}},
                               {"allowed_path_prefixes", {"/opt/games/game-" + std::to_string(i)}},
                               {"daily_limit_minutes", 30}};
        size += rule.dump().size() + 1;
        rules.push_back(std::move(rule));
    }
    return {{"child_policy_sets",
             {{{"subject_platform_id", "1001"},
               {"screen_time_policy", {{"device_daily_limit_minutes", 600}}},
               {"compiled_app_rules", std::move(rules)}}}},
            {"child_bindings", {{{"child_id", "child-1"}, {"user_sid", "1001"}}}}};
}

// VmHWM starts again from the present resident size, so that each benchmark sees its own peak.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct EngineUnderBench {
    daemon::LinkedPolicyCoreLibrary library;
    const platform::SystemLocalTimeOffset zone;
    const platform::SystemWallClock wallClock;
    int uuid = 0;
    daemon::PolicyCoreHost host{{.deviceId = "dev", .dayResetTimeLocal = "00:00"},
                                {.library = library, .localTimeOffset = zone, .wallClock = wallClock,
                                 .newUuid = [this] { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++uuid); }}};
};

// The answer as the service sends it; every answer is a change, so that every iteration installs.
std::string policyAnswer(std::size_t bundleBytes) {
    return nlohmann::json{{"device_id", "dev"},
                          {"policy_revision", 2},
                          {"policy_changed", true},
                          {"policy_hash", "sha256:2"},
                          {"policy_updated_at", "2026-12-01T08:00:00Z"},
                          {"policy_bundle", bundleOfSize(bundleBytes)},
                          {"request_decisions", nlohmann::json::array()}}
        .dump();
}

void report(benchmark::State& state, double peakBefore, std::size_t bundleBytes) {
    const double peakAfter = statusMiB("VmHWM");
    const double bundleMiB = static_cast<double>(bundleBytes) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bundleBytes));
    state.counters["bundle_MiB"] = bundleMiB;
    state.counters["peak_rss_before_MiB"] = peakBefore;
    state.counters["peak_rss_after_MiB"] = peakAfter;
    state.counters["peak_growth_in_bundles"] = bundleMiB > 0 ? (peakAfter - peakBefore) / bundleMiB : 0;
}

// The whole refresh. The fake service holds the answer as one text only, so the peak growth is
// the client's copies plus the engine's own (engineInstall below gives the engine's share).
void refreshInstallingABundle(benchmark::State& state) {
    fake_cloud::FakeCloudService cloud({.clientTag = daemon::ApiBasePath::clientTag()});
    cloud.acceptToken("access");
    std::string answer = policyAnswer(static_cast<std::size_t>(state.range(0)));
    cloud.set("GET", "v1/devices/dev/policy", fake_cloud::Behaviour::json(200, std::move(answer)));

    EngineUnderBench engine;
    MemoryBundleStore store;
    platform::CurlHttpClient http;
    contracts::ApiVersionMismatchGate gate;
    daemon::TokenExchangeGate exchanges;
    daemon::RemoteSyncClient::Dependencies dependencies;
    dependencies.options.enabled = true;
    dependencies.options.baseUrl = cloud.origin();
    dependencies.options.deviceId = "dev";
    dependencies.options.accessToken = "access";
    dependencies.http = &http;
    dependencies.apiVersionGate = &gate;
    dependencies.tokenExchangeGate = &exchanges;
    dependencies.userAgent = "bench/1";
    dependencies.policyCoreHost = &engine.host;
    daemon::RemoteSyncClient client(dependencies);
    daemon::RemotePolicySync policy(client, {.policyStore = &store});

    resetPeak();
    const double peakBefore = statusMiB("VmHWM");
    for (auto _ : state) {
        const auto refreshed = policy.refreshPolicyBundle();
        if (!refreshed) {
            state.SkipWithError(daemon::message(refreshed.error()).c_str());
            break;
        }
    }
    report(state, peakBefore, store.bundle ? store.bundle->size() : 0);
}
BENCHMARK(refreshInstallingABundle)->Arg(1024 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond)->Iterations(5);

// The engine's install of the same bundle bytes alone.
void engineInstall(benchmark::State& state) {
    auto bundle = bundleOfSize(static_cast<std::size_t>(state.range(0)));
    bundle["schema_version"] = 1;
    bundle["type"] = "policy_bundle";
    bundle["device_id"] = "dev";
    bundle["policy_revision"] = 2;
    const std::string bytes = bundle.dump();
    bundle = nullptr;
    EngineUnderBench engine;

    resetPeak();
    const double peakBefore = statusMiB("VmHWM");
    for (auto _ : state) {
        const auto installed = engine.host.replacePolicyBundle(bytes);
        if (!installed) {
            state.SkipWithError(installed.error().description().c_str());
            break;
        }
    }
    report(state, peakBefore, bytes.size());
}
BENCHMARK(engineInstall)->Arg(1024 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
