// norvale-fake-cloud: the fake cloud service on its own, for scripts/run and manual trials. Prints
// its origin on the first line of standard output and serves until standard input closes.
// Devices enroll with any of the given enrollment codes or pair by code, renew the tokens they were
// given either way, upload their timeline events, their children's usage, unknown apps and web visits, fetch their policy, bind
// children with their web-monitoring picks, and fetch and acknowledge the parent commands queued
// with --command (one JSON object each, in order), file the children's requests for time and
// acknowledge a child's answers to guidance.
// A scenario file (fake_cloud_scenario.hpp) stages pairing codes and the claims' answers, the
// device's policy and the answers to fail; the options add to it. Each request that arrives is
// printed on a line of its own ("<method> <endpoint>") once served.
//   norvale-fake-cloud [--scenario FILE] [--client-tag TAG] [--token TOKEN]... [--enrollment-code CODE]...
//                      [--command JSON]...

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "children_endpoints.hpp"
#include "command_endpoints.hpp"
#include "device_auth_endpoints.hpp"
#include "fake_cloud_scenario.hpp"
#include "fake_cloud_service.hpp"
#include "guidance_endpoints.hpp"
#include "local_account_endpoints.hpp"
#include "observation_endpoints.hpp"
#include "pairing_endpoints.hpp"
#include "usage_endpoints.hpp"
#include "policy_endpoints.hpp"
#include "time_request_endpoints.hpp"
#include "vantor_event_endpoints.hpp"
#include "web_observation_endpoints.hpp"

int main(int argc, char** argv) {
    norvale::fake_cloud::FakeCloudService::Options options;
    options.clientTag = NORVALE_DAEMON_CLIENT_TAG;
    std::vector<std::string> tokens;
    std::vector<std::string> codes;
    std::vector<nlohmann::json> commands;
    std::optional<norvale::fake_cloud::FakeCloudScenario> scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--client-tag" || argument == "--token") && i + 1 < argc) {
            (argument == "--token" ? tokens.emplace_back() : options.clientTag) = argv[++i];
        } else if (argument == "--scenario" && i + 1 < argc) {
            auto read = norvale::fake_cloud::FakeCloudScenario::read(argv[++i]);
            if (!read) {
                std::cerr << "norvale-fake-cloud: " << read.error() << "\n";
                return 2;
            }
            scenario = std::move(*read);
            if (scenario->clientTag) options.clientTag = *scenario->clientTag;
        } else if (argument == "--enrollment-code" && i + 1 < argc) {
            codes.emplace_back(argv[++i]);
        } else if (argument == "--command" && i + 1 < argc && nlohmann::json::accept(argv[i + 1])) {
            commands.push_back(nlohmann::json::parse(argv[++i]));
        } else {
            std::cerr << "usage: norvale-fake-cloud [--scenario FILE] [--client-tag TAG] [--token TOKEN]..."
                         " [--enrollment-code CODE]... [--command JSON]...\n";
            return 2;
        }
    }
    norvale::fake_cloud::FakeCloudService service(options);
    for (auto& token : tokens) service.acceptToken(token);
    norvale::fake_cloud::DeviceAuthEndpoints deviceAuth(service);
    for (auto& code : codes) deviceAuth.acceptEnrollmentCode(code);
    norvale::fake_cloud::VantorEventEndpoints events(service);
    norvale::fake_cloud::ObservationEndpoints observations(service);
    norvale::fake_cloud::LocalAccountEndpoints accounts(service);
    norvale::fake_cloud::PairingEndpoints pairing(service, &deviceAuth);
    norvale::fake_cloud::UsageEndpoints usage(service);
    norvale::fake_cloud::WebObservationEndpoints webObservations(service);
    norvale::fake_cloud::TimeRequestEndpoints timeRequests(service);
    norvale::fake_cloud::PolicyEndpoints policy(service);
    norvale::fake_cloud::ChildrenEndpoints children(service);
    norvale::fake_cloud::CommandEndpoints parentCommands(service);
    norvale::fake_cloud::GuidanceEndpoints guidance(service);
    for (auto& command : commands) parentCommands.enqueue(std::move(command));
    // The sync check tells the device whenever the queue holds a command for it.
    policy.editSyncCheckAnswer([&parentCommands](nlohmann::json& answer) {
        if (parentCommands.pending()) answer["commands_pending"] = true;
    });
    if (scenario) {
        for (auto& token : scenario->tokens) service.acceptToken(token);
        for (auto& code : scenario->enrollmentCodes) deviceAuth.acceptEnrollmentCode(code);
        for (auto& code : scenario->pairingCodes) pairing.acceptCode(code);
        std::vector<norvale::fake_cloud::PairingEndpoints::Status> statuses;
        for (auto& status : scenario->pairingStatuses) statuses.push_back({status, status == "approved"});
        pairing.scriptStatuses(std::move(statuses));
        if (scenario->policy) {
            policy.setPolicy({.revision = scenario->policy->revision,
                              .bundle = scenario->policy->bundle,
                              .hash = scenario->policy->hash,
                              .updatedAt = scenario->policy->updatedAt});
        }
        for (auto& failure : scenario->failures) {
            for (int n = 0; n < failure.times; ++n) service.script(failure.method, failure.endpoint, failure.behaviour);
        }
        for (auto& command : scenario->commands) parentCommands.enqueue(std::move(command));
        norvale::fake_cloud::DeviceAuthEndpoints::Lifetimes lifetimes;
        if (scenario->accessTokenSeconds) lifetimes.accessSeconds = scenario->accessTokenSeconds;
        if (scenario->refreshTokenSeconds) lifetimes.refreshSeconds = scenario->refreshTokenSeconds;
        deviceAuth.setLifetimes(lifetimes);
        pairing.setLifetimes(lifetimes);
    }
    std::cout << service.origin() << std::endl;

    // Shows what the device sends, as it comes, until standard input closes.
    std::atomic<bool> done = false;
    std::thread shower([&service, &done] {
        std::size_t shown = 0;
        while (!done) {
            const auto requests = service.requests();
            for (; shown < requests.size(); ++shown) {
                std::cout << requests[shown].method << " " << requests[shown].endpoint << std::endl;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    done = true;
    shower.join();
    return 0;
}
