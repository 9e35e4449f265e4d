#pragma once
// How the app model hands codes to the setup beacon, so tests can record them in their order.

#include <string>
#include <vector>

namespace norvale::app {

class SetupBeaconSender {
public:
    virtual ~SetupBeaconSender() = default;
    // One beacon of `codes`, sent in the background with the usual tries; returns at once.
    virtual void send(std::vector<std::string> codes) = 0;
    // The last codes before the app quits: blocks until they went out or `limitSeconds` passed.
    virtual void sendBeforeQuitting(std::vector<std::string> codes, double limitSeconds) = 0;
};

}  // namespace norvale::app
