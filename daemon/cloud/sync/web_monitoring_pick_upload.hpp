#pragma once
// Tells the service the parent's web-monitoring picks: one POST "v1/devices/{id}/children" with the
// picks of every child the policy bundle binds, uids in text order. A pick the service took (2xx)
// or turned down for good (any other status but 401 and 5xx) is forgotten; otherwise it stays for
// the next try. Every pick sent gets one "web_monitoring_pick_sent" record with its outcome.
// Picks of children no bundle binds wait in the store. Nothing here fails its caller.
//
// It runs after every sync check and policy refresh that find the policy unchanged, after every
// installed bundle, and for the picks the enrollment sent (route "enroll").

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/sync/policy_refresh_followers.hpp"
#include "cloud/sync/web_monitoring_pick_store.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;
class RemoteSyncDiagnosticsSink;

struct RemoteChildIdentity {
    std::string identityValue;

    static constexpr auto describe() {
        using namespace contracts::coding;
        return record<RemoteChildIdentity>(required("identityValue", &RemoteChildIdentity::identityValue));
    }
};

// The body of POST "v1/devices/{id}/children"; both members always present.
struct RemoteBindChildrenRequest {
    std::vector<RemoteChildIdentity> childIdentities{};
    std::map<std::string, std::string> childWebMonitoring{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteBindChildrenRequest;
        return record<R>(required("childIdentities", &R::childIdentities),
                         required("childWebMonitoring", &R::childWebMonitoring));
    }
};

class WebMonitoringPickUpload {
public:
    // Sends through `client` and records to its diagnostics. Without a pick store no pick is sent
    // or forgotten; without a policy store the cached bundle binds no child. All must outlive this.
    WebMonitoringPickUpload(RemoteSyncClient& client, const WebMonitoringPickStore* store,
                            RawPolicyBundleStore* policies);

    // Sends the picks of the children `childBindings` (a bundle's "child_bindings" value; none when
    // missing) binds to a service child.
    void sendPendingWebMonitoringPicks(const nlohmann::json* childBindings, const std::string& baseURL,
                                       RemoteSyncClient::Session& session, std::stop_token stop = {});

    // The same for the cached policy bundle (an unreadable one binds no child). Before that, the
    // bundle's service levels are kept in the pick store when the bundle names no other device
    // than the session's.
    void sendPendingWebMonitoringPicksForCachedBundle(const std::string& baseURL, RemoteSyncClient::Session& session,
                                                      std::stop_token stop = {});

    // Settles picks the service received: forgets them ("accepted", or "accepted_not_forgotten" with
    // the failure when they cannot be forgotten) and writes one record per uid, in text order.
    void forgetAcceptedPicks(const WebMonitoringLevels& picks, std::string_view route,
                             std::optional<std::int64_t> statusCode);
    // The same for the picks of `store` (none: nothing is forgotten), recorded to `diagnostics`.
    static void forgetAcceptedPicks(const WebMonitoringPickStore* store, RemoteSyncDiagnosticsSink* diagnostics,
                                    const WebMonitoringLevels& picks, std::string_view route,
                                    std::optional<std::int64_t> statusCode);

    // The picks of the children `uids`; none when no pick is left.
    static std::optional<WebMonitoringLevels> enrollmentChildWebMonitoring(const WebMonitoringLevels& picks,
                                                                           const std::vector<std::string>& uids);

private:
    void write(const std::string& uid, const std::string& level, std::string_view route, std::string_view outcome,
               std::optional<std::int64_t> statusCode, const std::optional<std::string>& error);
    static void writePickSent(RemoteSyncDiagnosticsSink* diagnostics, const std::string& uid, const std::string& level,
                              std::string_view route, std::string_view outcome, std::optional<std::int64_t> statusCode,
                              const std::optional<std::string>& error);

    RemoteSyncClient& client_;
    const WebMonitoringPickStore* const store_;
    RawPolicyBundleStore* const policies_;
};

// What the policy refresh and the sync check set off for the picks, over the client's pick store.
class WebMonitoringPickFollower final : public WebMonitoringPickSending {
public:
    // As WebMonitoringPickUpload's; all must outlive this.
    WebMonitoringPickFollower(RemoteSyncClient& client, const WebMonitoringPickStore* store,
                              RawPolicyBundleStore* policies)
        : upload_(client, store, policies), store_(store), firstPersonUid_(client.dependencies().firstPersonUid) {}

    void saveServerLevels(const contracts::coding::Json& bundle) override;
    void sendPendingPicks(const contracts::coding::Json* childBindings, const std::string& baseURL,
                          RemoteSyncClient::Session& session) override {
        upload_.sendPendingWebMonitoringPicks(childBindings, baseURL, session);
    }
    void sendPendingPicksForCachedBundle(const std::string& baseURL, RemoteSyncClient::Session& session) override {
        upload_.sendPendingWebMonitoringPicksForCachedBundle(baseURL, session);
    }

private:
    WebMonitoringPickUpload upload_;
    const WebMonitoringPickStore* const store_;
    const std::uint32_t firstPersonUid_;
};

}  // namespace norvale::daemon
