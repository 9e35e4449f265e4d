#pragma once
// How the app model hands codes to the setup beacon, so tests can record them in their order.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/setup_beacon.hpp"

namespace norvale::app {

class SetupBeaconSender {
public:
    virtual ~SetupBeaconSender() = default;
    // One beacon of `codes`, sent in the background with the usual tries; returns at once.
    virtual void send(std::vector<std::string> codes) = 0;
    // The last codes before the app quits: blocks until they went out or `limitSeconds` passed.
    virtual void sendBeforeQuitting(std::vector<std::string> codes, double limitSeconds) = 0;
    // Opens the maker's leaving page in the browser, when beacons have an origin, and blocks until
    // the browser was started or `limitSeconds` passed. A sender without an origin opens nothing.
    virtual void openLeavingSurvey(double /*limitSeconds*/) {}
};

// The sender over the real setup beacon of an app that pairs with `serviceUrl`: beacons go out
// only when the running program is an installed app (SetupBeacon::originFor). `services` must
// outlive the sender.
std::unique_ptr<SetupBeaconSender> makeSetupBeaconSender(std::string_view serviceUrl, SetupBeacon::Services services);

}  // namespace norvale::app
