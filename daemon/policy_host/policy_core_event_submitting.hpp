#pragma once
// The narrow way to hand the engine a process start or stop: the web filter needs nothing more of
// the policy core host, and its tests script the engine's answers through this interface.
// PolicyCoreHost implements it with submitEvent().

#include <cstdint>
#include <expected>
#include <string_view>

#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_error.hpp"
#include "policy_host/policy_core_event_documents.hpp"
#include "policy_host/policy_core_processing_result.hpp"

namespace norvale::daemon {

class PolicyCoreEventSubmitting {
public:
    using Submitted = std::expected<PolicyCoreProcessingResult, PolicyCoreError>;

    virtual ~PolicyCoreEventSubmitting() = default;

    // A "process_started" event from `source`, dated `occurredAtUtc`, without a sequence number.
    virtual Submitted submitProcessStarted(std::string_view source, contracts::Timestamp occurredAtUtc,
                                           const PolicyCoreProcessStartedPayload& payload) = 0;
    // A "process_stopped" event from `source`, dated `occurredAtUtc`, without a sequence number.
    virtual Submitted submitProcessStopped(std::string_view source, contracts::Timestamp occurredAtUtc,
                                           const PolicyCoreProcessStoppedPayload& payload) = 0;
};

}  // namespace norvale::daemon
