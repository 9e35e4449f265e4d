#include "cloud/sync/web_monitoring_pick_upload.hpp"

#include <set>

#include "cloud/connection/loose_json_reading.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/connection/service_address.hpp"
#include "cloud/sync/watched_account_set.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style wireStyle{.keys = contracts::coding::KeyForm::snakeCase};

// The uids of `picks` in text order (the service's own order of children).
std::vector<std::string> uidsInTextOrder(const WebMonitoringLevels& picks) {
    std::vector<std::string> uids;
    for (const auto& [uid, level] : picks) uids.push_back(uid);  // a std::map iterates in byte order
    return uids;
}

}  // namespace

WebMonitoringPickUpload::WebMonitoringPickUpload(RemoteSyncClient& client, const WebMonitoringPickStore* store,
                                                 RawPolicyBundleStore* policies)
    : client_(client), store_(store), policies_(policies) {}

void WebMonitoringPickUpload::write(const std::string& uid, const std::string& level, std::string_view route,
                                    std::string_view outcome, std::optional<std::int64_t> statusCode,
                                    const std::optional<std::string>& error) {
    writePickSent(client_.dependencies().diagnostics, uid, level, route, outcome, statusCode, error);
}

void WebMonitoringPickUpload::writePickSent(RemoteSyncDiagnosticsSink* diagnostics, const std::string& uid,
                                            const std::string& level, std::string_view route, std::string_view outcome,
                                            std::optional<std::int64_t> statusCode,
                                            const std::optional<std::string>& error) {
    if (diagnostics == nullptr) return;
    diagnostics->writeWebMonitoringPickSent({.subjectPlatformId = uid, .level = level, .route = std::string(route),
                                             .outcome = std::string(outcome), .statusCode = statusCode,
                                             .error = error});
}

std::optional<WebMonitoringLevels> WebMonitoringPickUpload::enrollmentChildWebMonitoring(
    const WebMonitoringLevels& picks, const std::vector<std::string>& uids) {
    WebMonitoringLevels kept;
    for (const auto& uid : uids) {
        if (const auto found = picks.find(uid); found != picks.end()) kept.insert(*found);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

void WebMonitoringPickUpload::forgetAcceptedPicks(const WebMonitoringLevels& picks, std::string_view route,
                                                  std::optional<std::int64_t> statusCode) {
    forgetAcceptedPicks(store_, client_.dependencies().diagnostics, picks, route, statusCode);
}

void WebMonitoringPickUpload::forgetAcceptedPicks(const WebMonitoringPickStore* store,
                                                  RemoteSyncDiagnosticsSink* diagnostics,
                                                  const WebMonitoringLevels& picks, std::string_view route,
                                                  std::optional<std::int64_t> statusCode) {
    const std::vector<std::string> uids = uidsInTextOrder(picks);
    std::string_view outcome = "accepted";
    std::optional<std::string> error;
    if (store != nullptr) {
        if (auto forgotten = store->forget(uids); !forgotten) {
            outcome = "accepted_not_forgotten";
            error = forgotten.error().message;
        }
    }
    for (const auto& uid : uids) writePickSent(diagnostics, uid, picks.at(uid), route, outcome, statusCode, error);
}

void WebMonitoringPickUpload::sendPendingWebMonitoringPicks(const nlohmann::json* childBindings,
                                                            const std::string& baseURL,
                                                            RemoteSyncClient::Session& session, std::stop_token stop) {
    const WebMonitoringPickStore* store = store_;
    if (store == nullptr) return;
    const auto all = store->loadPicks();
    if (!all || all->empty()) return;

    const auto bindings = WatchedAccountBindings::parse(childBindings, client_.dependencies().firstPersonUid);
    const std::set<std::string> bound(bindings.validUids.begin(), bindings.validUids.end());
    WebMonitoringLevels picks;
    for (const auto& [uid, level] : *all) {
        if (bound.contains(uid)) picks.emplace(uid, level);
    }
    if (picks.empty()) return;  // the others wait for a bundle that binds their child

    const std::vector<std::string> uids = uidsInTextOrder(picks);
    RemoteBindChildrenRequest request;
    for (const auto& uid : uids) request.childIdentities.push_back({.identityValue = uid});
    request.childWebMonitoring = picks;

    std::string_view outcome;
    std::optional<std::int64_t> statusCode;
    std::optional<std::string> error;
    auto body = contracts::coding::Encoder(wireStyle).encode(request);
    if (!body) {
        outcome = "transport_failed";
        error = body.error().message;
    } else {
        const std::string path = "v1/devices/" + ServiceAddress::pathSegment(session.deviceId) + "/children";
        auto answer = client_.sendAuthenticated(baseURL, session, "POST", path, std::move(*body), stop);
        if (answer) {
            const long status = answer->status;
            if (status >= 200 && status <= 299) {
                forgetAcceptedPicks(picks, "bind", status);
                return;
            }
            statusCode = status;
            if (status == 401 || status >= 500) {
                outcome = "failed";
            } else {
                // The service will not take these picks; asking again would only be refused again.
                (void)store->forget(uids);
                outcome = "rejected";
            }
        } else if (const auto* refused = std::get_if<RemoteSyncError>(&answer.error());
                   refused != nullptr && refused->kind == RemoteSyncError::Kind::httpStatus) {
            outcome = "failed";
            statusCode = refused->statusCode;
            error = refused->text;
        } else {
            outcome = "transport_failed";
            error = message(answer.error());
        }
    }
    for (const auto& uid : uids) write(uid, picks.at(uid), "bind", outcome, statusCode, error);
}

void WebMonitoringPickUpload::sendPendingWebMonitoringPicksForCachedBundle(const std::string& baseURL,
                                                                           RemoteSyncClient::Session& session,
                                                                           std::stop_token stop) {
    nlohmann::json bundle;  // null: no bindings
    if (RawPolicyBundleStore* policies = policies_) {
        if (auto loaded = policies->loadRawBundle(); loaded && *loaded) {
            bundle = nlohmann::json::parse(**loaded, nullptr, false);
            if (!bundle.is_object()) bundle = nullptr;
        }
    }
    if (bundle.is_object()) {
        const std::string* named = LooseJson::text(bundle, "device_id");
        const std::string bundleDevice = named != nullptr ? *named : session.deviceId;
        const WebMonitoringPickStore* store = store_;
        if (store != nullptr && contracts::UnicodeText::equalsIgnoringCase(bundleDevice, session.deviceId)) {
            (void)store->saveServerLevels(
                ServerWebMonitoringLevels::parse(bundle, client_.dependencies().firstPersonUid));
        }
    }
    sendPendingWebMonitoringPicks(LooseJson::member(bundle, "child_bindings"), baseURL, session, stop);
}

void WebMonitoringPickFollower::saveServerLevels(const contracts::coding::Json& bundle) {
    // A failed write keeps the levels saved before; the next installed bundle tries again.
    if (store_ != nullptr) (void)store_->saveServerLevels(ServerWebMonitoringLevels::parse(bundle, firstPersonUid_));
}

}  // namespace norvale::daemon
