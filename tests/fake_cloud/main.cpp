// norvale-fake-cloud: the fake cloud service on its own, for scripts/run and manual trials. Prints
// its origin on the first line of standard output and serves until standard input closes.
// Devices enroll with any of the given enrollment codes, refresh their tokens, upload their
// timeline events and their children's unknown apps, and file the children's requests for time.
//   norvale-fake-cloud [--client-tag TAG] [--token TOKEN]... [--enrollment-code CODE]...

#include <iostream>
#include <string>
#include <vector>

#include "device_auth_endpoints.hpp"
#include "fake_cloud_service.hpp"
#include "local_account_endpoints.hpp"
#include "observation_endpoints.hpp"
#include "pairing_endpoints.hpp"
#include "policy_endpoints.hpp"
#include "time_request_endpoints.hpp"
#include "vantor_event_endpoints.hpp"

int main(int argc, char** argv) {
    norvale::fake_cloud::FakeCloudService::Options options;
    options.clientTag = "nvt-mr-m-unknown";
    std::vector<std::string> tokens;
    std::vector<std::string> codes;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--client-tag" || argument == "--token") && i + 1 < argc) {
            (argument == "--token" ? tokens.emplace_back() : options.clientTag) = argv[++i];
        } else if (argument == "--enrollment-code" && i + 1 < argc) {
            codes.emplace_back(argv[++i]);
        } else {
            std::cerr << "usage: norvale-fake-cloud [--client-tag TAG] [--token TOKEN]... [--enrollment-code CODE]...\n";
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
    norvale::fake_cloud::TimeRequestEndpoints timeRequests(service);
    norvale::fake_cloud::PolicyEndpoints policy(service);
    std::cout << service.origin() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
