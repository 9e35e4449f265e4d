// The client's filing of a child's request for more time. Nothing here is kept between calls:
// every request reads the settings, the stored credential and the cached policy bundle afresh.

#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/remote_child_binding_lookup.hpp"
#include "cloud/remote_sync_client.hpp"
#include "cloud/remote_time_request_documents.hpp"
#include "cloud/connection/service_address.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

// The service's wire form: snake_case keys.
constexpr contracts::coding::Style timeRequestWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

// How much of a refusal's body the relay gets as the reason; it looks for the service's words in it
// ("too many requests"), so those must survive whole.
constexpr std::size_t refusalReasonBytes = 300;

// The number of bytes of the UTF-8 sequence that `lead` begins; 0 when it begins none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string RemoteSyncClient::answerTextPrefix(std::string_view body, std::size_t maxBytes) {
    if (body.size() <= maxBytes) return answerText(body);
    // Step back to the first byte of the character the limit falls in (at most three steps: no
    // character is longer than four bytes).
    std::size_t cut = maxBytes;
    while (cut > 0 && maxBytes - cut < 3 && isContinuation(static_cast<unsigned char>(body[cut]))) --cut;
    if (cut < maxBytes) {
        // The character left out must be a whole, valid one; otherwise the body is no UTF-8 here.
        const std::size_t length = sequenceLength(static_cast<unsigned char>(body[cut]));
        if (length == 0 || cut + length <= maxBytes || cut + length > body.size() ||
            answerText(body.substr(cut, length)).empty()) {
            return {};
        }
    }
    return answerText(body.substr(0, cut));
}

RemoteTimeRequestResult RemoteSyncClient::submitTimeRequest(std::string_view subjectPlatformId,
                                                            std::string_view targetKind, std::string_view trackingKey,
                                                            std::int64_t requestedMinutes) {
    const auto outcome = [](std::string_view name) { return RemoteTimeRequestResult{.outcome = std::string(name)}; };

    // The order matters: a Mac that is not paired says so even for a child that has no binding,
    // and neither the credential nor the bundle is read while sync is off.
    if (!dependencies_.options.enabled) return outcome("remote_disabled");
    const auto base = ApiBasePath::baseURL(dependencies_.options.baseUrl);
    if (!base) return outcome("missing_base_url");
    auto session = resolveSession(/*allowEnrollment=*/false);
    if (!session) {
        RemoteTimeRequestResult result = outcome("no_session");
        result.reason = message(session.error());
        return result;
    }
    if (!*session) return outcome("no_session");

    // A bundle that cannot be read binds no child, like a missing one.
    std::optional<std::string> bundle;
    if (dependencies_.policyStore != nullptr) {
        if (auto loaded = dependencies_.policyStore->loadRawBundle()) bundle = std::move(*loaded);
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
    auto answer = sendAuthenticated(*base, **session, "POST", path, std::move(*body));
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
        result.reason = answerTextPrefix(answer->body, refusalReasonBytes);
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
