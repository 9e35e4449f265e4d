#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "cloud/sync/remote_policy_sync.hpp"

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/loose_json_reading.hpp"
#include "cloud/connection/service_address.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/sync/web_monitoring_pick_upload.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "policy_host/policy_core_host.hpp"
#include "norvale/contracts/ascii_text.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;
using namespace std::chrono;

constexpr contracts::coding::Style checkWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

struct SyncReady {
    std::string baseURL;
    RemoteSyncClient::Session session;
};

// What both the check and the refresh need before they send: sync on, a base address, a session
// (enrolling when there is none yet).
std::expected<SyncReady, RemoteExchangeError> readyToSync(RemoteSyncClient& client, std::stop_token stop) {
    if (!client.isEnabled()) return std::unexpected(RemoteSyncError::disabled());
    auto base = ApiBasePath::baseURL(client.dependencies().options.baseUrl);
    if (!base) return std::unexpected(RemoteSyncError::missingBaseUrl());
    auto session = client.resolveSession(/*allowEnrollment=*/true, stop);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return std::unexpected(RemoteSyncError::missingSession());
    return SyncReady{.baseURL = std::move(*base), .session = std::move(**session)};
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }


// The cached bundle as a JSON object; none when there is no store, no bundle, or one that does not
// read as an object.
std::optional<Json> cachedBundleObject(RawPolicyBundleStore* store) {
    if (store == nullptr) return std::nullopt;
    auto loaded = store->loadRawBundle();
    if (!loaded || !*loaded) return std::nullopt;
    auto document = contracts::coding::parseJson(**loaded);
    if (!document || !document->is_object()) return std::nullopt;
    return std::move(*document);
}

// A "policy_updated_at" value that is a text naming an instant.
std::optional<contracts::Timestamp> updatedAtOf(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return contracts::parseInternetDateTime(value->get_ref<const std::string&>());
}

}  // namespace

const contracts::Timestamp RemotePolicySync::heldPolicyFarFuture{sys_days(year{4001} / January / 1)};

RemotePolicySync::RemotePolicySync(RemoteSyncClient& client, Dependencies dependencies)
    : client_(client), dependencies_(dependencies) {
    if (dependencies_.webMonitoringPicks == nullptr && dependencies_.webMonitoringPickStore != nullptr) {
        ownPickFollower_ = std::make_unique<WebMonitoringPickFollower>(client_, dependencies_.webMonitoringPickStore,
                                                                       dependencies_.policyStore);
    }
}

RemotePolicySync::~RemotePolicySync() = default;

std::expected<RemoteSyncCheckResponse, RemoteExchangeError> RemotePolicySync::checkSync(std::stop_token stop) {
    auto ready = readyToSync(client_, stop);
    if (!ready) return std::unexpected(std::move(ready.error()));
    auto& [baseURL, session] = *ready;

    const std::int64_t known = client_.currentPolicyRevision();
    const std::string path = "v1/devices/" + ServiceAddress::pathSegment(session.deviceId) +
                             "/sync-check?known_policy_revision=" + std::to_string(known) + client_.dayBasisQuery();
    RemoteSyncDiagnosticsSink* const diagnostics = client_.dependencies().diagnostics;
    const auto recordFailed = [&](std::optional<std::int64_t> statusCode) {
        if (diagnostics != nullptr) {
            diagnostics->writeRemoteSyncCheck("failed", statusCode, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        }
    };

    auto answer = client_.sendAuthenticated(baseURL, session, "GET", path, std::nullopt, stop);
    if (!answer) {
        const auto* refused = std::get_if<RemoteSyncError>(&answer.error());
        if (refused != nullptr && refused->kind == RemoteSyncError::Kind::httpStatus) {
            recordFailed(refused->statusCode);
            return std::unexpected(RemoteSyncError::httpStatus(refused->statusCode, refused->text));
        }
        recordFailed(std::nullopt);
        return std::unexpected(std::move(answer.error()));
    }
    const auto status = static_cast<std::int64_t>(answer->status);
    if (!isSuccess(answer->status)) {
        recordFailed(status);
        return std::unexpected(
            RemoteSyncError::httpStatus(static_cast<int>(status), RemoteSyncClient::answerText(answer->body)));
    }
    auto decoded = contracts::coding::Decoder(checkWireStyle).decode<RemoteSyncCheckResponse>(answer->body);
    if (!decoded) {
        recordFailed(status);
        return std::unexpected(RemoteSyncError::decodeFailed(decoded.error().message));
    }
    if (diagnostics != nullptr) {
        diagnostics->writeRemoteSyncCheck("ok", std::nullopt, decoded->policyRevision, known, decoded->policyChanged,
                                          decoded->commandsPending);
    }

    // A changed policy is left alone here: the refresh that follows does this housekeeping itself.
    if (!decoded->policyChanged) {
        backfillCachedPolicyUpdatedAtIfMissing(nullptr);
        if (WebMonitoringPickSending* const picks = pickFollower()) {
            picks->sendPendingPicksForCachedBundle(baseURL, session);
        }
    }
    return std::move(*decoded);
}

std::expected<void, RemoteExchangeError> RemotePolicySync::refreshPolicyBundle(std::stop_token stop) {
    auto ready = readyToSync(client_, stop);
    if (!ready) return std::unexpected(std::move(ready.error()));
    auto& [baseURL, session] = *ready;

    const std::int64_t known = client_.currentPolicyRevision();
    const std::string path = "v1/devices/" + ServiceAddress::pathSegment(session.deviceId) +
                             "/policy?known_revision=" + std::to_string(known) + client_.dayBasisQuery();
    auto answer = client_.sendAuthenticated(baseURL, session, "GET", path, std::nullopt, stop);
    if (!answer) return std::unexpected(std::move(answer.error()));

    const auto status = static_cast<std::int64_t>(answer->status);
    const auto record = [&](std::string_view outcome, std::optional<std::int64_t> revision) {
        if (RemoteSyncDiagnosticsSink* const diagnostics = client_.dependencies().diagnostics) {
            diagnostics->writeRemotePolicyRefresh(std::string(outcome), known, revision, status);
        }
    };
    if (!isSuccess(answer->status)) {
        record("failed", std::nullopt);
        return std::unexpected(
            RemoteSyncError::httpStatus(static_cast<int>(status), RemoteSyncClient::answerText(answer->body)));
    }

    auto parsed = contracts::coding::parseJson(answer->body);
    if (!parsed) return std::unexpected(RemoteSyncError::decodeFailed(parsed.error().message));
    // An answer of another shape is a fault of the service, not "nothing to do": the worker must
    // hear of it rather than believe the refresh done.
    if (!parsed->is_object()) return std::unexpected(RemoteSyncError::decodeFailed("policy answer is not a JSON object"));
    // A bundle can run to megabytes: the answer's text goes once it is read, and the bundle is
    // moved out of the answer rather than copied, so that no more than one parsed copy and one
    // text copy live at a time.
    answer->body = std::string();
    Json& policy = *parsed;

    const auto revision = LooseJson::wholeNumber(policy, "policy_revision");
    const Json* changed = LooseJson::member(policy, "policy_changed");
    if (changed == nullptr || !changed->is_boolean() || !changed->get<bool>()) {
        record("unchanged", revision);
        // The decisions are judged against the bundle the device holds, and go to its children.
        const Json* decisions = LooseJson::member(policy, "request_decisions");
        if (decisions != nullptr && dependencies_.requestDecisions != nullptr) {
            const auto cached = cachedBundleObject(dependencies_.policyStore);
            dependencies_.requestDecisions->follow(decisions,
                                                   cached ? LooseJson::member(*cached, "child_bindings") : nullptr,
                                                   heldPolicyUpdatedAt(), client_.now());
        }
        backfillCachedPolicyUpdatedAtIfMissing(LooseJson::member(policy, "policy_updated_at"));
        if (WebMonitoringPickSending* const picks = pickFollower()) {
            picks->sendPendingPicksForCachedBundle(baseURL, session);
        }
        return {};
    }

    const auto answeredBundle = policy.find("policy_bundle");
    if (answeredBundle == policy.end() || !answeredBundle->is_object()) {
        record("missing_bundle", revision);
        return {};
    }
    const std::string* answerDeviceId = LooseJson::text(policy, "device_id");
    Json bundle = std::move(*answeredBundle);
    bundle["schema_version"] = 1;
    bundle["type"] = "policy_bundle";
    bundle["device_id"] = answerDeviceId != nullptr ? *answerDeviceId : session.deviceId;
    for (const char* key : {"policy_revision", "policy_hash", "policy_updated_at"}) {
        if (const Json* value = LooseJson::member(policy, key)) bundle[key] = *value;
    }
    // The engine and the cache get the very same bytes, so the policy loader, which watches the
    // cached file, installs nothing new when it reads it back.
    const std::string bytes = contracts::coding::dumpCompact(bundle);

    // Read before the new bundle is cached: decisions count as seen against the bundle held before
    // this answer.
    const auto heldUpdatedAt = heldPolicyUpdatedAt();

    if (PolicyCoreHost* const engine = client_.dependencies().policyCoreHost) {
        auto installed = engine->replacePolicyBundle(bytes);
        if (!installed) {
            return std::unexpected(
                RemoteSyncError::decodeFailed("policy engine refused the bundle: " + installed.error().description()));
        }
    }
    // The engine already runs the new policy; a cache that cannot be written catches up with the
    // next refresh.
    if (dependencies_.policyStore != nullptr) (void)dependencies_.policyStore->saveRawBundle(bytes);

    const Json* childBindings = LooseJson::member(bundle, "child_bindings");
    if (dependencies_.watchedAccountReconciler != nullptr) {
        const std::string* hash = LooseJson::text(policy, "policy_hash");
        dependencies_.watchedAccountReconciler->reconcile(WatchedAccountReconcileRequest{
            .childBindings = childBindings,
            .bundleDeviceId = answerDeviceId != nullptr ? std::optional(*answerDeviceId) : std::nullopt,
            .expectedDeviceId = session.deviceId,
            .policyRevision = revision,
            .policyHash = hash != nullptr ? std::optional(*hash) : std::nullopt,
            .trigger = "remote_policy_refresh",
        });
    }

    if (dependencies_.requestDecisions != nullptr) {
        dependencies_.requestDecisions->follow(LooseJson::member(policy, "request_decisions"), childBindings,
                                               heldUpdatedAt, client_.now());
    }

    record("updated", revision);

    // A bundle meant for another device says nothing about this device's children.
    const std::string& bundleDeviceId = answerDeviceId != nullptr ? *answerDeviceId : session.deviceId;
    if (contracts::ascii::lowercased(bundleDeviceId) != contracts::ascii::lowercased(session.deviceId)) return {};
    if (WebMonitoringPickSending* const picks = pickFollower()) {
        picks->saveServerLevels(bundle);
        picks->sendPendingPicks(childBindings, baseURL, session);
    }
    return {};
}

std::optional<contracts::Timestamp> RemotePolicySync::heldPolicyUpdatedAt() {
    if (dependencies_.policyStore == nullptr) return std::nullopt;
    auto loaded = dependencies_.policyStore->loadRawBundle();
    if (!loaded || !*loaded) return std::nullopt;
    // Only one member is wanted, and the refresh reads it while the new bundle is in memory too:
    // every other top-level member is dropped as it is read rather than kept.
    const auto keepOnlyTheStamp = [](int depth, Json::parse_event_t event, Json& parsed) {
        return !(depth == 1 && event == Json::parse_event_t::key && parsed != "policy_updated_at");
    };
    const Json cached = Json::parse(**loaded, keepOnlyTheStamp, /*allow_exceptions=*/false);
    if (cached.is_discarded() || !cached.is_object()) return std::nullopt;
    if (const auto instant = updatedAtOf(LooseJson::member(cached, "policy_updated_at"))) return instant;
    return heldPolicyFarFuture;
}

void RemotePolicySync::backfillCachedPolicyUpdatedAtIfMissing(const Json* value) {
    auto cached = cachedBundleObject(dependencies_.policyStore);
    if (!cached || updatedAtOf(LooseJson::member(*cached, "policy_updated_at"))) return;
    if (updatedAtOf(value)) {
        (*cached)["policy_updated_at"] = *value;
    } else {
        (*cached)["policy_updated_at"] = contracts::formatInternetDateTime(client_.now(), 0);
    }
    (void)dependencies_.policyStore->saveRawBundle(contracts::coding::dumpCompact(*cached));
}

}  // namespace norvale::daemon
