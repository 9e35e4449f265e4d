#pragma once
// Delays the end of a process whose block comes from an exhausted allowance: the first block of a
// key starts a countdown, later blocks of that key during the countdown are deferred, and once the
// countdown has run out the block takes effect. A key not seen for longer than the stale threshold
// starts over with a full countdown.
//
// Not locked: the orchestrator calls it from its one serialized executor.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/monitoring_options.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

enum class SoftTerminationDecision { terminateImmediately, scheduled, pending, graceElapsed };

// "terminate_immediately", "scheduled", "pending", "grace_elapsed".
std::string_view softTerminationDecisionText(SoftTerminationDecision decision);

struct SoftTerminationEvaluation {
    SoftTerminationDecision decision = SoftTerminationDecision::terminateImmediately;
    double remaining = 0;  // seconds of the countdown left
    std::optional<contracts::Timestamp> deadlineUtc{};

    bool operator==(const SoftTerminationEvaluation&) const = default;
};

class SoftTerminationGate {
public:
    // `reasonCodes` are lower-cased, not trimmed. Durations are in seconds.
    SoftTerminationGate(double delay, double staleThreshold, const std::vector<std::string>& reasonCodes);

    // The daemon's gate: the delay clamped to 0...3600 s (0, off, by default), the stale threshold
    // max(3 x the live-quota period, 15) s, the configured reason codes.
    static SoftTerminationGate fromOptions(const MonitoringOptions& options);

    bool isEnabled() const { return delay_ > 0; }

    // The block of `key` for `reasonCode` (trimmed and lower-cased to match) at `occurredAtUtc`. A code
    // the gate does not apply to, or a gate that is off, gives terminateImmediately and keeps no
    // state. An instant before the key's last evaluation counts as that evaluation's instant.
    SoftTerminationEvaluation evaluate(const std::string& key, std::string_view reasonCode,
                                       contracts::Timestamp occurredAtUtc);

private:
    struct State {
        contracts::Timestamp deadline{};
        contracts::Timestamp lastSeen{};
        bool elapsed = false;
    };

    std::map<std::string, State> byKey_;
    double delay_;
    double staleThreshold_;
    std::set<std::string> reasonCodes_;
};

}  // namespace norvale::daemon
