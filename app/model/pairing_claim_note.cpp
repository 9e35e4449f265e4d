#include "model/pairing_claim_note.hpp"

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::app {

// A note that cannot be written or removed only costs the parent the waiting screen on the next
// start, so write failures are not passed on.
std::optional<contracts::Timestamp> PairingClaimNote::sentAt() const { return defaults_.date(key); }

void PairingClaimNote::record(contracts::Timestamp now) { (void)defaults_.setDate(key, now); }

void PairingClaimNote::remove() { (void)defaults_.remove(key); }

std::optional<PairingWaitScreen> PairingClaimNote::screenOnOpen(std::string_view remoteDeviceId,
                                                                contracts::Timestamp now) {
    if (!contracts::UnicodeText::trimmed(remoteDeviceId).empty()) {
        remove();
        return std::nullopt;
    }
    const auto sent = sentAt();
    if (!sent || *sent > now || now - *sent >= lifetime) return std::nullopt;
    return PairingWaitScreen{};
}

std::optional<PairingWaitScreen> PairingClaimNote::settle(const PairingVerdict& verdict, bool resumed,
                                                          contracts::Timestamp now) {
    switch (verdict.kind) {
    case PairingVerdict::Kind::failed:
        if (!resumed) return std::nullopt;
        return PairingWaitScreen{verdict.message(), false, true};
    case PairingVerdict::Kind::stillWaiting:
        record(now);
        return PairingWaitScreen{verdict.message(), false, true};
    default:
        remove();
        return std::nullopt;
    }
}

}  // namespace norvale::app
