#pragma once
// The claim note: when this Mac last sent a pairing code or last heard "still waiting", kept in the
// app's user defaults so that a parent who quits while the service waits for approval comes back
// to the waiting screen. It is the only pairing state that outlives the app.

#include <optional>
#include <string_view>

#include "model/app_user_defaults.hpp"
#include "model/pairing_verdict.hpp"
#include "model/pairing_wait_screen.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::app {

class PairingClaimNote {
public:
    static constexpr std::string_view key = "pairingClaimSentAt";
    // A note this old or older no longer reopens the waiting screen.
    static constexpr std::chrono::seconds lifetime{86400};

    // `defaults` must outlive the note.
    explicit PairingClaimNote(AppUserDefaults& defaults) : defaults_(defaults) {}

    std::optional<contracts::Timestamp> sentAt() const;
    void record(contracts::Timestamp now);
    void remove();

    // The waiting screen to open with: one for a note younger than a day and not from the future,
    // none otherwise. A paired Mac (a device id that is more than blanks) drops the note.
    std::optional<PairingWaitScreen> screenOnOpen(std::string_view remoteDeviceId, contracts::Timestamp now);
    // Updates the note for a finished "pair" (`resumed` false) or "pair-wait" (true) run and gives
    // the waiting screen to show next, none to leave it.
    std::optional<PairingWaitScreen> settle(const PairingVerdict& verdict, bool resumed, contracts::Timestamp now);

private:
    AppUserDefaults& defaults_;
};

}  // namespace norvale::app
