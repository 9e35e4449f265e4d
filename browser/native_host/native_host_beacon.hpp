#pragma once
// Where the native host's session sends its one beacon code. The process hands it the shared beacon
// sender; tests record the codes instead.

#include <string>

#include "norvale/contracts/vantor_beacon.hpp"

namespace norvale::browser {

class NativeHostBeacon {
public:
    virtual ~NativeHostBeacon() = default;
    // Queues `code` and returns at once; whether it arrives is never reported back.
    virtual void send(std::string code) = 0;
};

// Sends through a beacon sender that must outlive it, with the sender's usual tries.
class VantorNativeHostBeacon final : public NativeHostBeacon {
public:
    explicit VantorNativeHostBeacon(contracts::VantorBeacon& beacon) : beacon_(beacon) {}

    void send(std::string code) override { beacon_.send(std::move(code)); }

private:
    contracts::VantorBeacon& beacon_;
};

}  // namespace norvale::browser
