#pragma once
// The parent's decisions on requests for more time, as read from the service's policy answer, the
// sink they are handed to, and the policy sync's follower that reads and hands them on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/sync/policy_refresh_followers.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Which local account (a subject platform id) belongs to a child of the service.
struct RemoteChildBinding {
    std::string childId{};
    std::string subjectPlatformId{};

    bool operator==(const RemoteChildBinding&) const = default;

    // The bindings of a bundle's "child_bindings" in their order, repeats kept. An entry counts
    // only with a non-empty "child_id" (kept as sent) and a "user_sid" that is not blank (stored
    // trimmed); anything else is skipped. No value, or one that is no array, gives none.
    static std::vector<RemoteChildBinding> parse(const contracts::coding::Json* value);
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

    // The decisions of a policy answer's "request_decisions" in their order, repeats kept. An entry
    // counts only with a non-empty "request_id" and a "decided_at" that RemoteTimestamp::parse
    // reads; the other members fall back to empty or 0. No value, or one that is no array, gives none.
    static std::vector<RemoteRequestDecision> parse(const contracts::coding::Json* value);
};

namespace RemoteTimestamp {

// The instant of a service timestamp: an internet date-time text with or without a fraction of
// seconds, ending in "Z" or a numeric offset. Anything else (a number of seconds, a date alone,
// a time without zone) gives none.
std::optional<contracts::Timestamp> parse(const contracts::coding::Json* value);

}  // namespace RemoteTimestamp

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

// What a policy answer's decisions set off: read, and handed to `sink` when there are any.
class RemoteRequestDecisionFollower final : public RequestDecisionFollowing {
public:
    // `sink` may be null (decisions reach no child) and must outlive this.
    explicit RemoteRequestDecisionFollower(RemoteRequestDecisionSink* sink) : sink_(sink) {}

    void follow(const contracts::coding::Json* requestDecisions, const contracts::coding::Json* childBindings,
                std::optional<contracts::Timestamp> seenThrough, contracts::Timestamp now) override;

private:
    RemoteRequestDecisionSink* const sink_;
};

}  // namespace norvale::daemon
