#pragma once
// The service's pairing endpoints on a FakeCloudService:
// - POST "v1/device-auth/pair/claim" takes a known pairing code (without blanks or "-") and the
//   device's "public_key_pem", registers the claim and answers a claim token and "pending"; an
//   unknown code gets 404.
// - GET "v1/device-auth/pair/{claimToken}/status" answers the claim's next status; an unknown
//   token gets 404.
// - POST "v1/device-auth/pair/check" finds the claim by its public key, verifies "signature" over
//   the pairing-check message of "signed_at", refuses a "signed_at" more than 5 minutes from its
//   clock (401), and answers the claim's next status.
// The statuses a test scripts are given out in order, one per status answer, then "pending". An
// approval with credentials registers a device whose access token the service accepts; given the
// service's device-auth endpoints, the device is registered there too, with its key, so that it
// renews the tokens it was paired with. A test makes any
// endpoint fail with the service's `set` or `script`, which come before these.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_auth_endpoints.hpp"
#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class PairingEndpoints {
public:
    static constexpr const char* claimEndpoint = "v1/device-auth/pair/claim";
    static constexpr const char* statusEndpoint = "v1/device-auth/pair/{claimToken}/status";
    static constexpr const char* checkEndpoint = "v1/device-auth/pair/check";
    static constexpr std::chrono::seconds signedAtTolerance{300};

    // One status answer: the status as sent and, for an approval, whether it carries the new
    // device's id, tokens and their lifetimes. "paired" always names the claim's device, if any.
    struct Status {
        std::string status;
        bool withCredentials = false;
    };

    struct Claim {
        std::string claimToken;
        std::string pairingCode;
        std::string deviceName;
        std::string publicKeyPem;
        std::string deviceId{};      // once approved with credentials
        std::string accessToken{};
        std::string refreshToken{};
    };

    // Installs the three routes on `cloud`; they share the state with this object and stay valid
    // after it is gone. `devices`, when given, must outlive the service's serving.
    explicit PairingEndpoints(FakeCloudService& cloud, DeviceAuthEndpoints* devices = nullptr);

    void acceptCode(std::string code);
    void scriptStatuses(std::vector<Status> statuses);
    // The lifetimes an approval states for the tokens it issues (by default the device-auth ones').
    void setLifetimes(DeviceAuthEndpoints::Lifetimes lifetimes);
    // The clock "signed_at" is held to (by default the system clock).
    void setClock(std::function<std::chrono::system_clock::time_point()> clock);

    std::vector<Claim> claims() const;
    int statusAnswers() const;  // status reads and checks answered with a status

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace norvale::fake_cloud
