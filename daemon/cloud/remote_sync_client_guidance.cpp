// The client's parent command appliers, and its acknowledgement of a child's answer to a parent's
// guidance message.

#include "cloud/connection/api_base_path.hpp"
#include "cloud/parent_guidance_command.hpp"
#include "cloud/remote_policy_override.hpp"
#include "cloud/remote_set_usage.hpp"
#include "policy_host/policy_core_host.hpp"
#include "cloud/remote_sync_client.hpp"
#include "cloud/connection/service_address.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {
namespace {

contracts::Timestamp commandTime(const RefreshBackoffEnvironment& environment) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(environment.now());
}

}  // namespace

RemoteCommandReply RemoteSyncClient::applyPolicyOverride(const RemoteCommandEnvelope& command,
                                                         const RemoteCommandApplicator& applicator) {
    return daemon::applyPolicyOverride(command, applicator, dependencies_.policyStore, dependencies_.policyCoreHost,
                                       commandTime(refreshBackoff_.environment()), dependencies_.dayResetTimeLocal);
}

RemoteCommandReply RemoteSyncClient::applySetUsage(const RemoteCommandEnvelope& command) {
    return daemon::applySetUsage(command, dependencies_.policyCoreHost, commandTime(refreshBackoff_.environment()),
                                 dependencies_.dayResetTimeLocal);
}

RemoteCommandReply RemoteSyncClient::applyParentGuidance(const RemoteCommandEnvelope& command) {
    return daemon::applyParentGuidance(command, dependencies_.guidanceSink, dependencies_.diagnostics,
                                       commandTime(refreshBackoff_.environment()));
}

RemoteGuidanceAckResult RemoteSyncClient::acknowledgeGuidance(std::string_view messageId, std::string_view action,
                                                              const std::optional<std::string>& selectedResponse) {
    const auto skipped = [](std::string reason) {
        return RemoteGuidanceAckResult{.status = "skipped", .statusCode = std::nullopt, .reason = std::move(reason)};
    };
    const auto failed = [](std::string reason) {
        return RemoteGuidanceAckResult{.status = "failed", .statusCode = std::nullopt, .reason = std::move(reason)};
    };
    if (!dependencies_.options.enabled) return skipped("remote_disabled");
    const auto base = ApiBasePath::baseURL(dependencies_.options.baseUrl);
    if (!base) return skipped("missing_base_url");
    auto session = resolveSession(/*allowEnrollment=*/false);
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
    auto answer = sendAuthenticated(*base, **session, "POST", path, std::move(bodyText));
    if (!answer) return failed(message(answer.error()));
    const auto status = static_cast<std::int64_t>(answer->status);
    return RemoteGuidanceAckResult{.status = status >= 200 && status <= 299 ? "acknowledged" : "rejected",
                                   .statusCode = status, .reason = std::nullopt};
}

}  // namespace norvale::daemon
