#include "cloud/events/remote_time_request_submission.hpp"

#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/events/remote_child_binding_lookup.hpp"
#include "cloud/events/remote_time_request_documents.hpp"
#include "cloud/connection/service_address.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "policy_host/policy_core_error.hpp"

namespace norvale::daemon {
namespace {

// The service's wire form: snake_case keys.
constexpr contracts::coding::Style timeRequestWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

// How much of a refusal's body the relay gets as the reason; it looks for the service's words in it
// ("too many requests"), so those must survive whole.
constexpr std::size_t refusalReasonBytes = 300;

}  // namespace

std::expected<void, RemoteUsageUploadError> RemoteTimeRequestSubmission::uploadUsageAndStatus() {
    auto uploaded = usage_.uploadUsageAndStatus(std::stop_token{});
    if (uploaded) return {};
    std::string code = "remote_sync_failed";
    if (const auto* transport = std::get_if<platform::HttpError>(&uploaded.error())) code = transport->code;
    if (const auto* engine = std::get_if<PolicyCoreError>(&uploaded.error())) code = engine->errorCode;
    return std::unexpected(RemoteUsageUploadError{std::move(code), messageOf(uploaded.error())});
}

RemoteTimeRequestResult RemoteTimeRequestSubmission::submitTimeRequest(std::string_view subjectPlatformId,
                                                                       std::string_view targetKind,
                                                                       std::string_view trackingKey,
                                                                       std::int64_t requestedMinutes) {
    const auto outcome = [](std::string_view name) { return RemoteTimeRequestResult{.outcome = std::string(name)}; };

    // The order matters: a Mac that is not paired says so even for a child that has no binding,
    // and neither the credential nor the bundle is read while sync is off.
    const auto& options = client_.dependencies().options;
    if (!options.enabled) return outcome("remote_disabled");
    const auto base = ApiBasePath::baseURL(options.baseUrl);
    if (!base) return outcome("missing_base_url");
    auto session = client_.resolveSession(/*allowEnrollment=*/false);
    if (!session) {
        RemoteTimeRequestResult result = outcome("no_session");
        result.reason = message(session.error());
        return result;
    }
    if (!*session) return outcome("no_session");

    // A bundle that cannot be read binds no child, like a missing one.
    std::optional<std::string> bundle;
    if (policyStore_ != nullptr) {
        if (auto loaded = policyStore_->loadRawBundle()) bundle = std::move(*loaded);
    }
    const std::optional<std::string> childId = RemoteChildBindingLookup::childId(subjectPlatformId, bundle);
    if (!childId) return outcome("child_not_linked");

    RemoteTimeRequestResult result{.childId = childId};
    const RemoteCreateChildRequestBody request{.childId = *childId,
                                               .targetKind = std::string(targetKind),
                                               .trackingKey = std::string(trackingKey),
                                               .requestedMinutes = requestedMinutes};
    auto body = contracts::coding::Encoder(timeRequestWireStyle).encode(request);
    if (!body) {
        result.outcome = "transport_failed";
        result.reason = "the request could not be encoded: " + body.error().message;
        return result;
    }

    const std::string path = "v1/devices/" + ServiceAddress::pathSegment((*session)->deviceId) + "/requests";
    auto answer = client_.sendAuthenticated(*base, **session, "POST", path, std::move(*body));
    if (!answer) {
        // A status the transport reports itself (a token the refresh could not replace) is the
        // service's refusal; anything else may or may not have reached it.
        const auto* refusal = std::get_if<RemoteSyncError>(&answer.error());
        const bool refused = refusal != nullptr && refusal->kind == RemoteSyncError::Kind::httpStatus;
        result.outcome = refused ? "rejected" : "transport_failed";
        if (refused) result.statusCode = refusal->statusCode;
        result.reason = message(answer.error());
        return result;
    }

    result.statusCode = static_cast<std::int64_t>(answer->status);
    if (answer->status < 200 || answer->status > 299) {
        result.outcome = "rejected";
        result.reason = RemoteSyncClient::answerTextPrefix(answer->body, refusalReasonBytes);
        return result;
    }
    const auto created =
        contracts::coding::Decoder(timeRequestWireStyle).decode<RemoteCreatedChildRequest>(answer->body);
    if (created && !created->id.empty()) {
        result.outcome = "created";
        result.requestId = created->id;
    } else {
        result.outcome = "created_without_id";
    }
    return result;
}

}  // namespace norvale::daemon
