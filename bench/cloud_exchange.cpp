// The cloud client's authenticated GET against the fake service on the loopback, for answers of
// 1 KiB, 1 MiB and 16 MiB: the time of one whole exchange (request, answer read whole, observers),
// and the process's peak resident memory before and after, which shows what holding one answer
// costs beyond its own size.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"

namespace {

using namespace norvale;

// A line of /proc/self/status ("VmHWM", "VmRSS") in MiB.
double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

void authenticatedGet(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    fake_cloud::FakeCloudService cloud({.clientTag = "nvt-mr-m-bench"});
    cloud.acceptToken("access");
    cloud.set("GET", "v1/devices/dev/policy", fake_cloud::Behaviour::json(200, std::string(bytes, 'x')));
    platform::CurlHttpClient http;
    contracts::ApiVersionMismatchGate gate;
    daemon::TokenExchangeGate exchanges;
    daemon::RemoteSyncClient::Dependencies dependencies;
    dependencies.options.enabled = true;
    dependencies.http = &http;
    dependencies.apiVersionGate = &gate;
    dependencies.tokenExchangeGate = &exchanges;
    dependencies.userAgent = "bench/1";
    daemon::RemoteSyncClient client(dependencies);
    const std::string base = *daemon::ApiBasePath::baseURL(cloud.origin(), "nvt-mr-m-bench");
    daemon::RemoteSyncClient::Session session{.deviceId = "dev", .accessToken = "access", .refreshToken = "", .accessTokenExpiresAtUtc = std::nullopt};

    const double peakBefore = statusMiB("VmHWM");
    for (auto _ : state) {
        auto answer = client.sendAuthenticated(base, session, "GET", "v1/devices/dev/policy", std::nullopt);
        if (!answer || answer->body.size() != bytes) {
            state.SkipWithError("the exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["answer_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_before_MiB"] = peakBefore;
    state.counters["peak_rss_after_MiB"] = statusMiB("VmHWM");
}
BENCHMARK(authenticatedGet)->Arg(1024)->Arg(1024 * 1024)->Arg(16 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
