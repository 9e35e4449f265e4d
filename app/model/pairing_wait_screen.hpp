#pragma once

#include <string>

namespace norvale::app {

// What the pairing screen shows while the service waits for the parent's approval.
struct PairingWaitScreen {
    std::string notice{};     // the line under the waiting title; empty when there is nothing to say
    bool isChecking = false;  // a "pair-wait" run is in progress
    bool waitEnded = false;   // at least one wait has ended without a final answer

    bool operator==(const PairingWaitScreen&) const = default;
};

}  // namespace norvale::app
