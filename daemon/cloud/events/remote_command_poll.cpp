#include "cloud/events/remote_command_poll.hpp"

#include <algorithm>
#include <cstdint>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/sync/local_account_report.hpp"
#include "cloud/connection/loose_json_reading.hpp"
#include "cloud/events/remote_command_payload.hpp"
#include "cloud/events/remote_command_routing.hpp"
#include "cloud/events/parent_guidance_command.hpp"
#include "cloud/events/remote_policy_override.hpp"
#include "cloud/events/remote_set_usage.hpp"
#include "cloud/connection/service_address.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "policy_host/policy_core_host.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {
namespace {

using Json = contracts::coding::Json;

// The service lists at most this many commands per fetch, however the setting reads.
constexpr std::int64_t largestCommandBatch = 100;

constexpr std::string_view wipeStartedMessage = "On-device Norvale state is being wiped.";
constexpr std::string_view wipeNotStartedMessage = "Local wipe could not start.";

std::string devicePath(const std::string& deviceId) {
    return "v1/devices/" + ServiceAddress::pathSegment(deviceId);
}

RemoteCommandReply unsupported(const RemoteCommandEnvelope& command) {
    return {"ignored", "Unsupported command " + command.type + "."};
}

}  // namespace

std::expected<void, RemoteExchangeError> RemoteCommandPoll::pollPendingCommands(std::stop_token stop) {
    const auto& options = client_.dependencies().options;
    if (!options.enabled) return std::unexpected(RemoteSyncError::disabled());
    const auto base = ApiBasePath::baseURL(options.baseUrl);
    if (!base) return std::unexpected(RemoteSyncError::missingBaseUrl());
    auto resolved = client_.resolveSession(/*allowEnrollment=*/false, stop);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!*resolved) return std::unexpected(RemoteSyncError::missingSession());
    // One session for the whole poll; a refresh on the way replaces it for the later requests.
    Session session = std::move(**resolved);

    const std::int64_t limit = std::clamp<std::int64_t>(options.commandFetchLimit, 1, largestCommandBatch);
    auto answer = client_.sendAuthenticated(*base, session, "GET", devicePath(session.deviceId) + "/commands?limit=" +
                                                               std::to_string(limit),
                                    std::nullopt, stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(
            RemoteSyncError::httpStatus(static_cast<int>(answer->status), RemoteSyncClient::answerText(answer->body)));
    }
    Json document;
    try {
        document = Json::parse(answer->body);
    } catch (const Json::exception& error) {
        return std::unexpected(RemoteSyncError::decodeFailed(error.what()));
    }
    // An answer of another shape lists no commands.
    const Json* commands = LooseJson::arrayOfObjects(document, "commands");
    if (commands == nullptr) return {};

    const RemoteCommandApplicator applicator;
    for (const Json& entry : *commands) {
        const std::string* id = LooseJson::text(entry, "command_id");
        const std::string* type = LooseJson::text(entry, "command_type");
        if (id == nullptr || type == nullptr) continue;  // nothing could be acknowledged for it
        const Json* payload = LooseJson::member(entry, "payload");
        const RemoteCommandEnvelope command{
            .id = *id, .type = *type, .payload = payload != nullptr ? stringifyPayload(*payload) : RemoteCommandPayload{}};

        if (remoteCommandRoute(command.type, applicator) == RemoteCommandRoute::localWipe &&
            client_.dependencies().localStateWiper != nullptr) {
            if (runCommandedWipe(*base, session, command, stop)) {
                // The wipe finishes at the next start; nothing after it in this batch is looked at.
                client_.dependencies().localStateWiper->restart();
                return {};
            }
            continue;
        }

        const RemoteCommandReply reply = apply(command, stop);
        auto acknowledged = acknowledgeCommand(*base, session, command.id, reply, stop);
        // Stop here: the later commands stay pending at the service and come again next poll.
        if (!acknowledged) return std::unexpected(std::move(acknowledged.error()));
    }
    return {};
}

RemoteCommandReply RemoteCommandPoll::apply(const RemoteCommandEnvelope& command, std::stop_token stop) {
    RemoteCommandReply reply = applyDispatch(command, stop);
    if (reply.result == "applied" && dependencies_.appliedSink != nullptr) {
        dependencies_.appliedSink->commandApplied(command.id);
    }
    if (RemoteSyncDiagnosticsSink* const diagnostics = client_.dependencies().diagnostics) {
        diagnostics->writeRemoteCommandApply(command.type, command.id, reply.result, reply.message,
                                             applyDetails(command.payload.value_or(RemoteCommandPayload{}), client_.now()));
    }
    return reply;
}

RemoteCommandReply RemoteCommandPoll::applyDispatch(const RemoteCommandEnvelope& command, std::stop_token stop) {
    const RemoteCommandApplicator applicator;
    RemoteCommandServiceOperations* services = dependencies_.commandServices;
    switch (remoteCommandRoute(command.type, applicator)) {
        case RemoteCommandRoute::refreshPolicy: {
            if (services == nullptr) break;
            const auto refreshed = services->refreshPolicyBundle(stop);
            if (!refreshed) return {"failed", message(refreshed.error())};
            return {"applied", "Policy refreshed."};
        }
        case RemoteCommandRoute::reportLocalAccounts: {
            if (services == nullptr) break;
            const auto report = services->uploadLocalAccounts(LocalAccountReport::commandTrigger, command.id,
                                                              /*allowHeartbeat=*/true,
                                                              client_.refreshBackoff().environment().now(), stop);
            if (!report) return {"failed", message(report.error())};
            return {report->status == "uploaded" ? "applied" : "skipped",
                    "Local accounts reported: " + report->status + "."};
        }
        case RemoteCommandRoute::setUsage: return applySetUsage(command);
        case RemoteCommandRoute::parentGuidance: return applyParentGuidance(command);
        case RemoteCommandRoute::policyOverride: return applyPolicyOverride(command, applicator);
        case RemoteCommandRoute::localWipe:  // here only without a wiper
        case RemoteCommandRoute::unsupported: break;
    }
    return unsupported(command);
}

bool RemoteCommandPoll::runCommandedWipe(const std::string& baseURL, Session& session,
                                        const RemoteCommandEnvelope& command, std::stop_token stop) {
    const bool started = client_.beginLocalWipe(LocalWipeTrigger::command, session.deviceId, command.id);
    const RemoteCommandReply reply = started ? RemoteCommandReply{"applied", std::string(wipeStartedMessage)}
                                             : RemoteCommandReply{"failed", std::string(wipeNotStartedMessage)};
    if (RemoteSyncDiagnosticsSink* const diagnostics = client_.dependencies().diagnostics) {
        diagnostics->writeRemoteCommandApply(command.type, command.id, reply.result, reply.message, {});
    }
    // The restart follows whatever the service answers: the wipe has begun either way.
    (void)acknowledgeCommand(baseURL, session, command.id, reply, stop);
    return started;
}

std::expected<RemoteSyncClient::Answer, RemoteExchangeError> RemoteCommandPoll::acknowledgeCommand(
    const std::string& baseURL, Session& session, const std::string& commandId, const RemoteCommandReply& reply,
    std::stop_token stop) {
    Json body = Json::object();
    body["result"] = reply.result;
    body["message"] = reply.message;
    // A message may quote a file name that is not UTF-8; replacing its bytes keeps the command from
    // staying pending forever over an acknowledgement that can never be written.
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Each id is one path segment, so any text the service uses as an id forms an address and can
    // never point the acknowledgement at another endpoint.
    return client_.sendAuthenticated(baseURL, session, "POST",
                             devicePath(session.deviceId) + "/commands/" + ServiceAddress::pathSegment(commandId) + "/ack",
                             std::move(text), stop);
}

RemoteCommandReply RemoteCommandPoll::applyPolicyOverride(const RemoteCommandEnvelope& command,
                                                          const RemoteCommandApplicator& applicator) {
    const auto& dependencies = client_.dependencies();
    return daemon::applyPolicyOverride(command, applicator, dependencies_.policyStore, dependencies.policyCoreHost,
                                       client_.now(), dependencies.dayResetTimeLocal);
}

RemoteCommandReply RemoteCommandPoll::applySetUsage(const RemoteCommandEnvelope& command) {
    const auto& dependencies = client_.dependencies();
    return daemon::applySetUsage(command, dependencies.policyCoreHost, client_.now(), dependencies.dayResetTimeLocal);
}

RemoteCommandReply RemoteCommandPoll::applyParentGuidance(const RemoteCommandEnvelope& command) {
    return daemon::applyParentGuidance(command, dependencies_.guidanceSink, client_.dependencies().diagnostics,
                                       client_.now());
}

}  // namespace norvale::daemon
