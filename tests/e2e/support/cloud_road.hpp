#pragma once
// End-to-end support: the daemon on the road to the cloud. The fake cloud service runs in this test
// process on 127.0.0.1 with every endpoint the daemon talks to; the real daemon executable pairs
// with it on a fresh data root by code ("--pair", the service approving the claim at once), and the
// service mode then runs on that data root in console mode, its "RemoteSync" settings (short
// intervals, say) given by the test.
//
//   auto road = CloudRoad::pair({.program = NORVALE_VANTOR_MR_PATH, .remoteSync = {...}});
//   (*road)->policy.setPolicy(...);          // what the device fetches
//   (*road)->startDaemon();                  // again after (*road)->daemon->stop(): same data root
//   (*road)->cloud->requests();              // everything the daemon sent
//
// The pairing registers the device with the token endpoint, so the daemon can renew its credential
// with its device key. The daemon goes before the service: it is killed and collected first when
// the road goes, even when the test fails.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "children_endpoints.hpp"
#include "command_endpoints.hpp"
#include "daemon_under_test.hpp"
#include "device_auth_endpoints.hpp"
#include "fake_cloud_service.hpp"
#include "guidance_endpoints.hpp"
#include "local_account_endpoints.hpp"
#include "observation_endpoints.hpp"
#include "pairing_endpoints.hpp"
#include "policy_endpoints.hpp"
#include "time_request_endpoints.hpp"
#include "usage_endpoints.hpp"
#include "vantor_event_endpoints.hpp"
#include "web_observation_endpoints.hpp"

namespace norvale::e2e {

class CloudRoad {
public:
    using Json = nlohmann::json;
    static constexpr const char* pairingCode = "482913";

    struct Options {
        std::filesystem::path program;       // the daemon executable (with the test hooks)
        Json remoteSync = Json::object();    // "RemoteSync" settings (intervals); the pairing sets the address
        Json monitoring = Json::object();    // "Monitoring" settings besides the diagnostic log
        std::vector<std::string> environment{};  // further "NAME=value" entries for the daemon
        std::optional<std::string> policyBundle{};  // the local policy the daemon starts with
    };

    // Starts the service and pairs a fresh data root with it; the service mode is not started yet.
    // The error says what went wrong, with the pairing's output.
    static std::expected<std::unique_ptr<CloudRoad>, std::string> pair(const Options& options) {
        std::unique_ptr<CloudRoad> road = unpaired(options);
        if (auto paired = road->pairNow(); !paired) return std::unexpected(paired.error());
        return road;
    }

    // Starts the service and prepares a fresh data root that is not paired yet: pairNow() pairs it,
    // before or while the service mode runs.
    static std::unique_ptr<CloudRoad> unpaired(const Options& options) {
        std::unique_ptr<CloudRoad> road(new CloudRoad());
        // The sync check tells the device whenever a command waits for it.
        road->policy.editSyncCheckAnswer([commands = &road->commands](Json& answer) {
            if (commands->pending()) answer["commands_pending"] = true;
        });
        road->pairing.acceptCode(pairingCode);
        road->pairing.scriptStatuses({{.status = "approved", .withCredentials = true}});
        road->daemon = DaemonUnderTest::prepare({.program = options.program,
                                                 .monitoring = options.monitoring,
                                                 .remoteSync = options.remoteSync,
                                                 .policyBundle = options.policyBundle,
                                                 .environment = options.environment});
        return road;
    }

    // Pairs the data root by code with the service, as the admin command does it; the service
    // approves the claim at once. The error says what went wrong, with the command's output.
    std::expected<void, std::string> pairNow() {
        const auto paired = daemon->runCommand(
            {"--pair", "--pairing-code", pairingCode, "--api-url", cloud->origin(), "--timeout-seconds", "60"});
        const auto claims = pairing.claims();
        if (paired.exitStatus != 0 || claims.empty() || claims.back().deviceId.empty()) {
            return std::unexpected("the pairing failed: " + paired.output + paired.errors);
        }
        deviceId = claims.back().deviceId;
        return {};
    }

    // The daemon goes first, then the service with every connection it serves, then the endpoints.
    ~CloudRoad() {
        daemon.reset();
        cloud.reset();
    }
    CloudRoad(const CloudRoad&) = delete;
    CloudRoad& operator=(const CloudRoad&) = delete;

    // Starts the service mode on the paired data root (again after a stop).
    std::expected<void, std::string> startDaemon() { return daemon->launch(); }

    // "v1/devices/<device id>/<what>", as the service records a device request.
    std::string deviceEndpoint(const std::string& what) const { return "v1/devices/" + deviceId + "/" + what; }

    // The requests to `endpoint` so far.
    std::vector<fake_cloud::RecordedRequest> requestsTo(const std::string& endpoint) const {
        std::vector<fake_cloud::RecordedRequest> out;
        for (auto& request : cloud->requests()) {
            if (request.endpoint == endpoint) out.push_back(std::move(request));
        }
        return out;
    }

    // Whether `count` requests to `endpoint` arrived within `limit`; false at once when the daemon ended.
    bool awaitRequestsTo(const std::string& endpoint, std::size_t count, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (requestsTo(endpoint).size() < count) {
            if (std::chrono::steady_clock::now() >= deadline || daemon->hasEnded()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Declared in the order they are made.
    std::unique_ptr<fake_cloud::FakeCloudService> cloud = std::make_unique<fake_cloud::FakeCloudService>(
        fake_cloud::FakeCloudService::Options{.clientTag = NORVALE_DAEMON_CLIENT_TAG});
    fake_cloud::DeviceAuthEndpoints deviceAuth{*cloud};
    fake_cloud::PairingEndpoints pairing{*cloud, &deviceAuth};
    fake_cloud::PolicyEndpoints policy{*cloud};
    fake_cloud::UsageEndpoints usage{*cloud};
    fake_cloud::LocalAccountEndpoints accounts{*cloud};
    fake_cloud::ObservationEndpoints observations{*cloud};
    fake_cloud::VantorEventEndpoints events{*cloud};
    fake_cloud::WebObservationEndpoints webObservations{*cloud};
    fake_cloud::ChildrenEndpoints children{*cloud};
    fake_cloud::TimeRequestEndpoints timeRequests{*cloud};
    fake_cloud::CommandEndpoints commands{*cloud};
    fake_cloud::GuidanceEndpoints guidance{*cloud};
    std::string deviceId;
    std::unique_ptr<DaemonUnderTest> daemon;

private:
    CloudRoad() = default;
};

}  // namespace norvale::e2e
