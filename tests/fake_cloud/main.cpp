// norvale-fake-cloud: the fake cloud service on its own, for scripts/run and manual trials. Prints
// its origin on the first line of standard output and serves until standard input closes.
// Devices enroll with any of the given enrollment codes, refresh their tokens, upload their
// timeline events, their children's usage, unknown apps and web visits, fetch their policy, bind
// children with their web-monitoring picks, and fetch and acknowledge the parent commands queued
// with --command (one JSON object each, in order), and file the children's requests for time.
//   norvale-fake-cloud [--client-tag TAG] [--token TOKEN]... [--enrollment-code CODE]... [--command JSON]...

#include <iostream>
#include <string>
#include <vector>

#include "children_endpoints.hpp"
#include "command_endpoints.hpp"
#include "device_auth_endpoints.hpp"
#include "fake_cloud_service.hpp"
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
    options.clientTag = "nvt-mr-m-unknown";
    std::vector<std::string> tokens;
    std::vector<std::string> codes;
    std::vector<nlohmann::json> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--client-tag" || argument == "--token") && i + 1 < argc) {
            (argument == "--token" ? tokens.emplace_back() : options.clientTag) = argv[++i];
        } else if (argument == "--enrollment-code" && i + 1 < argc) {
            codes.emplace_back(argv[++i]);
        } else if (argument == "--command" && i + 1 < argc && nlohmann::json::accept(argv[i + 1])) {
            commands.push_back(nlohmann::json::parse(argv[++i]));
        } else {
            std::cerr << "usage: norvale-fake-cloud [--client-tag TAG] [--token TOKEN]... [--enrollment-code CODE]..."
                         " [--command JSON]...\n";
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
    norvale::fake_cloud::PairingEndpoints pairing(service);
    norvale::fake_cloud::UsageEndpoints usage(service);
    norvale::fake_cloud::WebObservationEndpoints webObservations(service);
    norvale::fake_cloud::TimeRequestEndpoints timeRequests(service);
    norvale::fake_cloud::PolicyEndpoints policy(service);
    norvale::fake_cloud::ChildrenEndpoints children(service);
    norvale::fake_cloud::CommandEndpoints parentCommands(service);
    for (auto& command : commands) parentCommands.enqueue(std::move(command));
    // The sync check tells the device whenever the queue holds a command for it.
    policy.editSyncCheckAnswer([&parentCommands](nlohmann::json& answer) {
        if (parentCommands.pending()) answer["commands_pending"] = true;
    });
    std::cout << service.origin() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
