#include "cloud/events/remote_guidance_acknowledgement.hpp"

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/service_address.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

RemoteGuidanceAckResult RemoteGuidanceAcknowledgement::acknowledgeGuidance(
    std::string_view messageId, std::string_view action, const std::optional<std::string>& selectedResponse) {
    const auto skipped = [](std::string reason) {
        return RemoteGuidanceAckResult{.status = "skipped", .statusCode = std::nullopt, .reason = std::move(reason)};
    };
    const auto failed = [](std::string reason) {
        return RemoteGuidanceAckResult{.status = "failed", .statusCode = std::nullopt, .reason = std::move(reason)};
    };
    const auto& options = client_.dependencies().options;
    if (!options.enabled) return skipped("remote_disabled");
    const auto base = ApiBasePath::baseURL(options.baseUrl);
    if (!base) return skipped("missing_base_url");
    auto session = client_.resolveSession(/*allowEnrollment=*/false);
    if (!session) return failed(message(session.error()));
    if (!*session) return skipped("no_session");

    // The id comes from the child's side: it must name one message, never another endpoint.
    if (messageId.empty() || messageId == "." || messageId == "..") return failed("invalid_message_id");

    contracts::coding::Json body = contracts::coding::Json::object();
    body["action"] = std::string(action);
    body["selected_response"] = selectedResponse ? contracts::coding::Json(*selectedResponse) : contracts::coding::Json();
    std::string bodyText;
    try {
        bodyText = body.dump(-1, ' ', false, contracts::coding::Json::error_handler_t::strict);
    } catch (const contracts::coding::Json::exception& error) {
        return failed(error.what());
    }

    const std::string path = "v1/devices/" + ServiceAddress::pathSegment((*session)->deviceId) + "/guidance/" +
                             ServiceAddress::pathSegment(messageId) + "/ack";
    auto answer = client_.sendAuthenticated(*base, **session, "POST", path, std::move(bodyText));
    if (!answer) return failed(message(answer.error()));
    const auto status = static_cast<std::int64_t>(answer->status);
    return RemoteGuidanceAckResult{.status = status >= 200 && status <= 299 ? "acknowledged" : "rejected",
                                   .statusCode = status, .reason = std::nullopt};
}

}  // namespace norvale::daemon
