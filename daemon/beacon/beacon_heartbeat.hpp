#pragma once
// The daemon's daily heartbeat beacon. A task checks every hour (the first time a minute after
// start) whether a day has passed since the last heartbeat that went out, and when one is due sends
// one beacon with the heartbeat code (paired, watched accounts, agent running), the environment
// code and the web filter's daily status code. Only a send that reached the endpoint is recorded, so a failed one is tried again an hour
// later.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "beacon/vantor_beacon_state.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon::BeaconHeartbeat {

inline constexpr std::chrono::seconds firstCheckDelay{60};
inline constexpr std::chrono::seconds checkPeriod{3600};
inline constexpr int tries = 3;
inline constexpr std::string_view agentExecutableName = "norvale-vantor-em";

// What the heartbeat reports, each read only when a heartbeat is due.
struct Inputs {
    std::function<bool()> paired{};              // a device credential is stored; empty: not paired
    std::optional<std::string> safeguardsPath{};  // where the watched accounts are counted; none: 0
    contracts::VantorSafeguardStore safeguards{};
    std::function<bool()> agentRunning{};        // a session agent process runs; empty: none does
    std::string environmentCode{};               // computed once at start
    std::function<std::string()> dailyStatusCode{};  // the web filter's summary; empty: no web filter
};

// The codes of one heartbeat, in order: the heartbeat code, the environment code, then the daily
// status code when there is one. An unreadable safeguards file counts as its defaults (no watched
// account).
std::vector<std::string> codes(const Inputs& inputs);

// When a heartbeat is due at `now` (see VantorBeaconState::heartbeatDue), sends `events()` with
// `tries` tries through `beacon` and returns at once. When the send succeeds, the heartbeat is
// recorded at `clock`'s time of the completion; then `done`, if any, receives the result. When no
// heartbeat is due nothing is read or sent and `done` is not called. `state` and `clock` must
// outlive the send.
void sendIfDue(VantorBeaconState& state, contracts::VantorBeacon& beacon, contracts::Timestamp now,
               const platform::WallClock& clock, std::function<void(bool sent)> done,
               const std::function<std::vector<std::string>()>& events);

}  // namespace norvale::daemon::BeaconHeartbeat
