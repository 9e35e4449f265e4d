#include "cloud/connection/pairing_outcome.hpp"

namespace norvale::daemon {

std::string_view PairingOutcome::verdict() const {
    switch (kind) {
        case Kind::paired: return "paired";
        case Kind::failed: return "failed";
        case Kind::invalidCode: return "invalid_code";
        case Kind::rejected: return "rejected";
        case Kind::expired: return "expired";
        case Kind::stillWaiting: return "still_waiting";
        case Kind::cancelled: return "cancelled";
        case Kind::approvedWithoutCredentials: return "approved_without_credentials";
    }
    return "failed";
}

std::string_view PairingOutcome::detail() const {
    return kind == Kind::paired || kind == Kind::failed ? std::string_view(text) : std::string_view();
}

}  // namespace norvale::daemon
