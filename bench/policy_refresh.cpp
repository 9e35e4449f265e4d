// One policy refresh that installs a changed bundle of 1 MiB and of 10 MiB, end to end: the GET
// to the fake service on the loopback, the answer read and rebuilt into the bundle document, the
// real engine's install and the cached copy written. Besides the time, the process's peak resident
// memory before and after, and that growth in bundle sizes: it shows how many copies of the bundle
// the refresh holds at once (the answer text, the parsed answer, the document and its bytes, the
// engine's own).

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "cloud/api_base_path.hpp"
#include "cloud/raw_policy_bundle_store.hpp"
#include "cloud/remote_sync_client.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_endpoints.hpp"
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

void refreshInstallingABundle(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    fake_cloud::FakeCloudService cloud({.clientTag = "nvt-mr-m-bench"});
    cloud.acceptToken("access");
    fake_cloud::PolicyEndpoints endpoints(cloud);
    endpoints.setPolicy({.revision = 2, .bundle = bundleOfSize(bytes)});
    // Every answer is a change, so that every iteration installs.
    endpoints.editPolicyAnswer([](nlohmann::json& answer) { answer["policy_changed"] = true; });

    daemon::LinkedPolicyCoreLibrary library;
    const platform::SystemLocalTimeOffset zone;
    const platform::SystemWallClock wallClock;
    int uuid = 0;
    daemon::PolicyCoreHost host({.deviceId = "dev", .dayResetTimeLocal = "00:00"},
                                {.library = library, .localTimeOffset = zone, .wallClock = wallClock,
                                 .newUuid = [&uuid] { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++uuid); }});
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
    dependencies.policyCoreHost = &host;
    dependencies.policyStore = &store;
    daemon::RemoteSyncClient client(dependencies);

    const double peakBefore = statusMiB("VmHWM");
    for (auto _ : state) {
        const auto refreshed = client.refreshPolicyBundle();
        if (!refreshed) {
            state.SkipWithError(daemon::message(refreshed.error()).c_str());
            break;
        }
    }
    const double peakAfter = statusMiB("VmHWM");
    const double bundleMiB = store.bundle ? static_cast<double>(store.bundle->size()) / (1024.0 * 1024.0) : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bundle_MiB"] = bundleMiB;
    state.counters["peak_rss_before_MiB"] = peakBefore;
    state.counters["peak_rss_after_MiB"] = peakAfter;
    state.counters["peak_growth_in_bundles"] = bundleMiB > 0 ? (peakAfter - peakBefore) / bundleMiB : 0;
}
BENCHMARK(refreshInstallingABundle)->Arg(1024 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
