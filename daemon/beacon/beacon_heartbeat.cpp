#include "beacon/beacon_heartbeat.hpp"

#include "beacon/vantor_process_beacons.hpp"

namespace norvale::daemon::BeaconHeartbeat {

std::vector<std::string> codes(const Inputs& inputs) {
    const bool paired = inputs.paired && inputs.paired();
    std::int64_t watched = 0;
    if (inputs.safeguardsPath) {
        watched = static_cast<std::int64_t>(inputs.safeguards.load(*inputs.safeguardsPath).watchedAccountUids.size());
    }
    const bool agentRunning = inputs.agentRunning && inputs.agentRunning();
    std::vector<std::string> codes{VantorProcessBeacons::heartbeat(paired, watched, agentRunning),
                                   inputs.environmentCode};
    if (inputs.dailyStatusCode) {
        if (std::string daily = inputs.dailyStatusCode(); !daily.empty()) codes.push_back(std::move(daily));
    }
    return codes;
}

void sendIfDue(VantorBeaconState& state, contracts::VantorBeacon& beacon, contracts::Timestamp now,
               const platform::WallClock& clock, std::function<void(bool sent)> done,
               const std::function<std::vector<std::string>()>& events) {
    if (!state.heartbeatDue(now)) return;
    beacon.send(events(), tries, [&state, &clock, done = std::move(done)](bool sent) {
        if (sent) state.recordHeartbeat(clock.now());
        if (done) done(sent);
    });
}

}  // namespace norvale::daemon::BeaconHeartbeat
