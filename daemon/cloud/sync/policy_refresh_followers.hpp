#pragma once
// What a policy answer sets off beside the engine, reached by the policy sync through these
// interfaces so that each consumer stays its own component: the reconciliation of which local
// accounts are watched, the parent's web-monitoring picks (the service's levels stored, the picks
// still waiting sent), and the parent's decisions on the children's requests (cloud/events/). Each
// is optional in the policy sync's dependencies.

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/connection/remote_sync_client.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// One reconciliation after a bundle was installed.
struct WatchedAccountReconcileRequest {
    const contracts::coding::Json* childBindings = nullptr;  // the bundle's "child_bindings"; none when absent
    std::optional<std::string> bundleDeviceId{};             // the answer's "device_id" when a text
    std::string expectedDeviceId{};                          // the session's device id
    std::optional<std::int64_t> policyRevision{};            // the answer's "policy_revision" when an integer
    std::optional<std::string> policyHash{};                 // the answer's "policy_hash" when a text
    std::string trigger{};                                   // why it runs, as recorded
};

class WatchedAccountReconciling {
public:
    virtual ~WatchedAccountReconciling() = default;
    // Records its own outcome; never fails the refresh.
    virtual void reconcile(const WatchedAccountReconcileRequest& request) = 0;
};

class WebMonitoringPickSending {
public:
    virtual ~WebMonitoringPickSending() = default;
    // Stores the service's web-monitoring levels of an installed bundle (the whole document); a
    // failure is the store's own business.
    virtual void saveServerLevels(const contracts::coding::Json& bundle) = 0;
    // Sends the picks still waiting for the children bound in `childBindings` (none when the
    // bundle has no such member).
    virtual void sendPendingPicks(const contracts::coding::Json* childBindings, const std::string& baseURL,
                                  RemoteSyncClient::Session& session) = 0;
    // The same for the bundle the device has cached, storing its levels first when it names this
    // device.
    virtual void sendPendingPicksForCachedBundle(const std::string& baseURL, RemoteSyncClient::Session& session) = 0;
};

class RequestDecisionFollowing {
public:
    virtual ~RequestDecisionFollowing() = default;
    // Hands the decisions of a policy answer (its "request_decisions", none when absent) to the
    // children `childBindings` binds (a bundle's "child_bindings", none when absent), judged
    // against `seenThrough`, the instant through which the device has seen decisions. Never fails.
    virtual void follow(const contracts::coding::Json* requestDecisions, const contracts::coding::Json* childBindings,
                        std::optional<contracts::Timestamp> seenThrough, contracts::Timestamp now) = 0;
};

}  // namespace norvale::daemon
