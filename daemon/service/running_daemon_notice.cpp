#include "service/running_daemon_notice.hpp"

#include "companion/default_companion_request_handler.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "service/monitoring_components.hpp"

namespace norvale::daemon {

std::expected<void, std::string> tellRunningDaemonCredentialsChanged(const HostEnvironment& environment,
                                                                     double timeoutSeconds) {
    const contracts::CompanionSocketTransport transport{companionSocketPath(environment).string(), timeoutSeconds};
    const auto answer =
        transport.send({.command = std::string(DefaultCompanionRequestHandler::remoteCredentialsChangedCommand)});
    if (!answer) return std::unexpected(contracts::errorDescription(answer.error()));
    if (!answer->error.empty()) return std::unexpected(answer->error);
    return {};
}

}  // namespace norvale::daemon
