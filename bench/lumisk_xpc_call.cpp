// Latency of one call of the Safari extension's client to the daemon's web-filter service, with 1
// and with 16 clients calling at once: the real listener (its gate, decoding, deadline thread and
// encoding) in front of a handler that answers at once with one verdict. Measured twice: through
// the client's send() with its call thread and completion, and as the bare exchange on the
// calling thread.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/system_log.hpp"
#include "safari_extension/xpc_lumisk_mr_client.hpp"
#include "web_filter/lumisk_xpc_listener.hpp"

namespace {

using namespace norvale;

class OneVerdictHandler final : public daemon::CompanionRequestHandler {
public:
    contracts::CompanionPipeResponse handle(const contracts::CompanionPipeRequest& request,
                                            const std::optional<daemon::CompanionCaller>&) override {
        contracts::CompanionPipeResponse response;
        contracts::CompanionWebVerdict verdict;
        verdict.host = request.webVisits && !request.webVisits->empty() ? request.webVisits->front().host : "";
        verdict.trackingKey = "web:" + verdict.host;
        verdict.action = "allow";
        response.webVerdicts.push_back(std::move(verdict));
        return response;
    }
};

// One listener for the whole program, in a folder of its own, with the diagnostic log off.
struct Service {
    Service() {
        char pattern[] = "/tmp/norvale-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        listener = std::make_unique<daemon::LumiskXPCListener>(daemon::LumiskXPCListener::Dependencies{
            .handler = handler,
            .diagnostics = diagnostics,
            .clock = clock,
            .socketPath = contracts::LumiskXPC::socketPath(folder.string()),
            .codeSigningRequirement = "",
            .logSink = &logs,
        });
        if (!listener->start()) std::abort();
    }
    ~Service() {
        listener->stop();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    OneVerdictHandler handler;
    platform::SystemWallClock clock;
    platform::SystemFileSystem files;
    daemon::MonitorDiagnostics diagnostics{{.enabled = false, .filePath = "/nonexistent/monitor.jsonl"}, clock, files};
    platform::CapturingLogSink logs;
    std::unique_ptr<daemon::LumiskXPCListener> listener;
};

Service& service() {
    static Service instance;
    return instance;
}

browser::XPCLumiskMRClient& client() {
    static browser::XPCLumiskMRClient instance(browser::XPCLumiskMRClient::machServiceName, service().folder.string(),
                                               browser::XPCLumiskMRClient::extensionTimeout);
    return instance;
}

const std::string requestJSON =
    R"({"command":"web_visit","tracking_key":"","action":"","executable_path":"","web_visits":[{"host":"example.com","registrable_domain":"example.com","browser":"safari"}]})";

void BM_ClientCall(benchmark::State& state) {
    browser::XPCLumiskMRClient& caller = client();
    for (auto _ : state) {
        std::promise<std::optional<std::string>> reply;
        caller.send(requestJSON, [&reply](std::optional<std::string> bytes) { reply.set_value(std::move(bytes)); });
        const auto bytes = reply.get_future().get();
        if (!bytes) state.SkipWithError("no reply");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ClientCall)->Threads(1)->Threads(16)->UseRealTime();

void BM_Exchange(benchmark::State& state) {
    const std::string path = client().socketPath();
    for (auto _ : state) {
        const auto bytes = browser::LumiskXPCCall::run(path, requestJSON, std::chrono::duration<double>(3.0));
        if (!bytes) state.SkipWithError("no reply");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Exchange)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
