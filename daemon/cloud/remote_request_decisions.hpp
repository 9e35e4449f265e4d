#pragma once
// The parent's decisions on requests for more time, as the cloud client reads them from the
// service's policy answer, and the sink it hands them to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Which local account (a subject platform id) belongs to a child of the service.
struct RemoteChildBinding {
    std::string childId{};
    std::string subjectPlatformId{};

    bool operator==(const RemoteChildBinding&) const = default;
};

// One decision, as the service sent it.
struct RemoteRequestDecision {
    std::string requestId{};
    std::string childId{};
    std::string status{};                   // "approved", "denied" or whatever else the service sent
    contracts::Timestamp decidedAt{};
    std::int64_t requestedMinutes = 0;      // 0 when the service sent none
    std::string trackingKey{};              // empty when the service sent none

    bool operator==(const RemoteRequestDecision&) const = default;
};

// How many decisions reached a child, and how many had been seen before.
struct RemoteRequestDecisionDelivery {
    std::int64_t delivered = 0;
    std::int64_t alreadySeen = 0;

    bool operator==(const RemoteRequestDecisionDelivery&) const = default;
};

class RemoteRequestDecisionSink {
public:
    virtual ~RemoteRequestDecisionSink() = default;

    // Takes the decisions in the service's order; those decided at or before `seenThrough` were
    // seen by an earlier call. `childBindings` maps the service's children to local accounts.
    // Never fails.
    virtual RemoteRequestDecisionDelivery deliver(const std::vector<RemoteRequestDecision>& decisions,
                                                  std::optional<contracts::Timestamp> seenThrough,
                                                  const std::vector<RemoteChildBinding>& childBindings,
                                                  contracts::Timestamp now) = 0;
};

}  // namespace norvale::daemon
