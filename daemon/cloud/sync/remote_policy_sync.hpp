#pragma once
// The sync check and the policy refresh: the light poll that learns whether a changed policy or
// parent commands wait, and the fetch that installs a changed policy in the engine, caches it and
// lets the watched accounts, the request decisions and the web-monitoring picks follow it. Built
// on the cloud client's session and authenticated exchange.
//
// Safe from any thread as far as the client and the collaborators are; nothing is kept between
// calls but the pick follower the policy sync makes for itself.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "cloud/sync/policy_refresh_followers.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;
class WebMonitoringPickStore;

// The service's answer to a sync check: which policy revision it holds for this device, whether
// that differs from the one the device runs, and whether parent commands wait.
struct RemoteSyncCheckResponse {
    std::string deviceId{};
    std::int64_t policyRevision = 0;
    bool policyChanged = false;
    bool commandsPending = false;

    bool operator==(const RemoteSyncCheckResponse&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteSyncCheckResponse;
        return record<R>(required("deviceId", &R::deviceId), required("policyRevision", &R::policyRevision),
                         required("policyChanged", &R::policyChanged),
                         required("commandsPending", &R::commandsPending));
    }
};

class RemotePolicySync {
public:
    // Every collaborator is optional and must outlive the policy sync.
    struct Dependencies {
        RawPolicyBundleStore* policyStore = nullptr;                    // none: nothing cached or backfilled
        RequestDecisionFollowing* requestDecisions = nullptr;           // none: decisions reach no child
        WatchedAccountReconciling* watchedAccountReconciler = nullptr;  // none: watched accounts kept
        WebMonitoringPickSending* webMonitoringPicks = nullptr;         // none: the pick store's own follower
        // With no other pick follower given, the policy sync sends the picks of this store itself;
        // without either, no pick is sent.
        const WebMonitoringPickStore* webMonitoringPickStore = nullptr;
    };

    // `client` must outlive the policy sync.
    RemotePolicySync(RemoteSyncClient& client, Dependencies dependencies);
    ~RemotePolicySync();
    RemotePolicySync(const RemotePolicySync&) = delete;
    RemotePolicySync& operator=(const RemotePolicySync&) = delete;

    // The light poll: tells the service the engine's policy revision and the day basis, and reads
    // whether a changed policy or parent commands wait. When the policy is unchanged it also gives
    // the cached bundle a "policy_updated_at" it lacks and sends waiting web-monitoring picks.
    // Records every answer and failed exchange; changes nothing when it fails.
    std::expected<RemoteSyncCheckResponse, RemoteExchangeError> checkSync(std::stop_token stop = {});

    // Fetches the policy and, when the service says it changed, installs the bundle in the engine,
    // caches the same bytes and hands it to the watched accounts, the decisions and the picks.
    // An answer that says unchanged hands its decisions on with the cached bundle's bindings,
    // repairs the cached "policy_updated_at" and sends waiting picks: a parent's answer to a
    // child's request reaches the child whether or not the revision moved. A refused install
    // fails with the engine's text and leaves everything as it was.
    std::expected<void, RemoteExchangeError> refreshPolicyBundle(std::stop_token stop = {});

    // The instant through which the device has seen the service's policy: the cached bundle's
    // "policy_updated_at"; `heldPolicyFarFuture` when a cached bundle has none it can read; none
    // without a cached bundle.
    std::optional<contracts::Timestamp> heldPolicyUpdatedAt();
    // Gives a cached bundle without a readable "policy_updated_at" one: `value` when it is such a
    // timestamp text, else the current instant. Never fails; a bundle it cannot read is left alone.
    void backfillCachedPolicyUpdatedAtIfMissing(const contracts::coding::Json* value);

    // Later than any real decision, so that a cached bundle without a usable time counts as having
    // seen every decision.
    static const contracts::Timestamp heldPolicyFarFuture;

private:
    WebMonitoringPickSending* pickFollower() const {
        return dependencies_.webMonitoringPicks != nullptr ? dependencies_.webMonitoringPicks : ownPickFollower_.get();
    }

    RemoteSyncClient& client_;
    const Dependencies dependencies_;
    std::unique_ptr<WebMonitoringPickSending> ownPickFollower_;
};

}  // namespace norvale::daemon
