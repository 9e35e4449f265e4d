#pragma once
// The service's device-auth endpoints on a FakeCloudService:
// - POST "v1/device-auth/enroll" takes a configured enrollment code or account e-mail, registers
//   the device with its "public_key_pem" (which may be empty) and answers its device id, tokens and
//   their lifetimes; an unknown code or e-mail gets 403.
// - POST "v1/device-auth/token" takes the device's current refresh token and, when the device
//   registered a key, a "proof_signature" that verifies over the device-proof message; it answers
//   new tokens and rotates the refresh token. Anything else gets 401.
// Issued access tokens are accepted on device paths. A test makes either endpoint fail in any way
// with the service's `set` (every request) or `script` (the next one), which come before these.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class DeviceAuthEndpoints {
public:
    static constexpr const char* enrollEndpoint = "v1/device-auth/enroll";
    static constexpr const char* tokenEndpoint = "v1/device-auth/token";

    struct Device {
        std::string deviceId{};
        std::string accessToken{};
        std::string refreshToken{};
        std::string publicKeyPem{};  // empty: token requests need no proof
    };

    // The lifetimes stated in answers; an absent one is left out of the answer.
    struct Lifetimes {
        std::optional<std::int64_t> accessSeconds = 3600;
        std::optional<std::int64_t> refreshSeconds = 30 * 24 * 3600;
    };

    // Installs both routes on `cloud`. The routes share the state with this object and stay valid
    // after it is gone.
    explicit DeviceAuthEndpoints(FakeCloudService& cloud);

    void acceptEnrollmentCode(std::string code);
    void acceptAccountEmail(std::string email);
    void setLifetimes(Lifetimes lifetimes);
    // A device the service knows already, as if enrolled before; its access token is accepted.
    void addDevice(Device device);

    std::optional<Device> device(const std::string& deviceId) const;
    int enrollments() const;   // devices enrolled through the endpoint
    int refreshes() const;     // token requests answered with new tokens

    struct State;

private:
    FakeCloudService& cloud_;
    std::shared_ptr<State> state_;
};

}  // namespace norvale::fake_cloud
