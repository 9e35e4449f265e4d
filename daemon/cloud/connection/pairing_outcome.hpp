#pragma once
// How a pairing by code ended, as the pairing commands report it: a verdict word and a detail (the
// device id once paired, the failure's text when it failed, else nothing).

#include <string>
#include <string_view>

namespace norvale::daemon {

struct PairingOutcome {
    enum class Kind { paired, failed, invalidCode, rejected, expired, stillWaiting, cancelled, approvedWithoutCredentials };

    Kind kind = Kind::failed;
    std::string text{};  // the device id for paired, the message for failed, else empty

    bool operator==(const PairingOutcome&) const = default;

    static PairingOutcome paired(std::string deviceId) { return {Kind::paired, std::move(deviceId)}; }
    static PairingOutcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static PairingOutcome of(Kind kind) { return {kind, {}}; }

    // "paired", "failed", "invalid_code", "rejected", "expired", "still_waiting", "cancelled" or
    // "approved_without_credentials".
    std::string_view verdict() const;
    // The device id for paired, the message for failed, an empty text otherwise.
    std::string_view detail() const;
};

}  // namespace norvale::daemon
