#pragma once
// The parent's commands: fetch one batch from the service, carry each command out in order (policy
// override, set usage, parent guidance, policy refresh, account report, local wipe), tell the
// orchestrator and the diagnostic log, and acknowledge it before the next one starts. Built on
// the cloud client's session and authenticated exchange.
//
// Safe from any thread as far as the client and the collaborators are; nothing is kept between
// polls.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "cloud/events/remote_command_applicator.hpp"
#include "cloud/events/remote_command_applied_sink.hpp"
#include "cloud/events/remote_command_envelope.hpp"
#include "cloud/events/remote_command_service_operations.hpp"
#include "cloud/events/remote_guidance.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;

class RemoteCommandPoll {
public:
    // Every collaborator is optional and must outlive the poll.
    struct Dependencies {
        RawPolicyBundleStore* policyStore = nullptr;            // none: no parent overrides
        RemoteGuidanceSink* guidanceSink = nullptr;             // none: no parent guidance
        RemoteCommandAppliedSink* appliedSink = nullptr;        // told of each applied command
        // none: a policy refresh or account report command is unsupported
        RemoteCommandServiceOperations* commandServices = nullptr;
    };

    // `client` must outlive the poll.
    RemoteCommandPoll(RemoteSyncClient& client, Dependencies dependencies)
        : client_(client), dependencies_(dependencies) {}

    // Fetches one batch of the parent's pending commands (at most `commandFetchLimit`, bounded to
    // 1..100), carries each out in order and acknowledges it before the next one starts: POST
    // ".../commands/{id}/ack" with {"result", "message"}, the device and command ids each one path
    // segment. A command without a text id or type is passed over. Fails when sync is off, without
    // a base address or session, when the fetch fails or is answered outside 2xx ("Remote sync
    // HTTP <code>: <body>"), when the answer is not JSON, and at once when an acknowledgement cannot
    // be sent (the later commands stay pending at the service). A wipe command, with a wiper,
    // begins the wipe, is acknowledged (a failed acknowledgement does not matter then) and restarts
    // the daemon; the commands after it are left for the next start.
    std::expected<void, RemoteExchangeError> pollPendingCommands(std::stop_token stop = {});

    // The parent command appliers with the poll's collaborators and the client's engine, day reset
    // time and clock.
    RemoteCommandReply applyPolicyOverride(const RemoteCommandEnvelope& command, const RemoteCommandApplicator& applicator);
    RemoteCommandReply applySetUsage(const RemoteCommandEnvelope& command);
    RemoteCommandReply applyParentGuidance(const RemoteCommandEnvelope& command);

private:
    using Session = RemoteSyncClient::Session;

    // One command through its applier, then the applied notice (for "applied") and its diagnostic
    // record (for every result).
    RemoteCommandReply apply(const RemoteCommandEnvelope& command, std::stop_token stop);
    RemoteCommandReply applyDispatch(const RemoteCommandEnvelope& command, std::stop_token stop);
    // Begins the wipe a command asked for, records and acknowledges it; true when the daemon must
    // now restart.
    bool runCommandedWipe(const std::string& baseURL, Session& session, const RemoteCommandEnvelope& command,
                          std::stop_token stop);
    std::expected<RemoteSyncClient::Answer, RemoteExchangeError> acknowledgeCommand(const std::string& baseURL,
                                                                                    Session& session,
                                                                                    const std::string& commandId,
                                                                                    const RemoteCommandReply& reply,
                                                                                    std::stop_token stop);

    RemoteSyncClient& client_;
    const Dependencies dependencies_;
};

}  // namespace norvale::daemon
