#pragma once
// What the fake cloud executable serves, read from a scenario file (JSON), so that a script can
// stage a whole service for a device:
//
//   {
//     "client_tag": "nvt-mr-m-0.1.0",                  the tag the daemon serves under (optional)
//     "pairing": {"codes": ["482-913"],                the pairing codes a parent handed out
//                 "statuses": ["pending", "approved"]},  the claim's answers in order; "approved"
//                                                        approves the device with its credentials
//     "enrollment_codes": ["..."],                     codes a device may enroll with
//     "tokens": ["..."],                               access tokens accepted as they are
//     "policy": {"revision": 2, "bundle_file": "policies.json",   or "bundle": {...}
//                "hash": "sha256:...", "updated_at": "2026-12-01T08:00:00Z"},
//     "failures": [{"method": "POST", "endpoint": "v1/devices/{id}/usage",
//                   "status": 500, "times": 1}],        or "drop": true for a dropped connection
//     "commands": [{...}],                             parent commands queued for the device
//     "token_lifetimes": {"access_seconds": 3600,      the lifetimes the service gives the tokens
//                         "refresh_seconds": 2592000}  it issues at pairing, enrollment and renewal
//   }
//
// Every member is optional; a "bundle_file" is read relative to the scenario file's folder. A
// member the reader does not know, or of the wrong type, is an error naming it, so a typing
// mistake never quietly serves another scenario.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

struct FakeCloudScenario {
    struct Policy {
        std::int64_t revision = 1;
        nlohmann::json bundle = nlohmann::json::object();
        std::string hash = "sha256:scenario";
        std::string updatedAt = "2026-12-01T08:00:00Z";
    };
    // The next `times` requests with `method` to `endpoint` get `behaviour`.
    struct Failure {
        std::string method;
        std::string endpoint;
        Behaviour behaviour;
        int times = 1;
    };

    std::optional<std::string> clientTag;
    std::vector<std::string> pairingCodes;
    std::vector<std::string> pairingStatuses;
    std::vector<std::string> enrollmentCodes;
    std::vector<std::string> tokens;
    std::optional<Policy> policy;
    std::vector<Failure> failures;
    std::vector<nlohmann::json> commands;
    std::optional<std::int64_t> accessTokenSeconds;
    std::optional<std::int64_t> refreshTokenSeconds;

    // Reads a scenario from `text`; `folder` is where a "bundle_file" is looked for.
    static std::expected<FakeCloudScenario, std::string> parse(const std::string& text,
                                                               const std::filesystem::path& folder);
    // Reads the scenario file at `file`.
    static std::expected<FakeCloudScenario, std::string> read(const std::filesystem::path& file);
};

}  // namespace norvale::fake_cloud
