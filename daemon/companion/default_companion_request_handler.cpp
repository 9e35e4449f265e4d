#include "companion/default_companion_request_handler.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "companion/companion_request_bounds.hpp"
#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

namespace Command = contracts::CompanionCommand;
using contracts::CompanionControlResult;
using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using contracts::CompanionWebVisit;

constexpr std::string_view seenAccountTrigger = "session_observed";
constexpr std::string_view relayUnavailable = "relay_unavailable";
// The most web visits of one request handed to the web filter.
constexpr std::size_t maxWebVisitsPerRequest = 64;

std::vector<CompanionWebVisit> firstVisits(const CompanionPipeRequest& request) {
    if (!request.webVisits) return {};
    const auto& visits = *request.webVisits;
    const std::size_t kept = std::min(visits.size(), maxWebVisitsPerRequest);
    return {visits.begin(), visits.begin() + static_cast<std::ptrdiff_t>(kept)};
}

}  // namespace

DefaultCompanionRequestHandler::DefaultCompanionRequestHandler(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      logger_(daemonLogger(LogCategory::ipcHandler, dependencies_.logSink)),
      refusals_(dependencies_.uptime != nullptr ? *dependencies_.uptime : systemUptime_, nullptr,
                dependencies_.refusalWindow),
      pollStatuses_(*dependencies_.policyCoreHost) {}

CompanionPipeResponse DefaultCompanionRequestHandler::handle(const CompanionPipeRequest& request,
                                                             const std::optional<CompanionCaller>& caller) {
    // Nothing of a request with an oversized field is kept or acted on.
    if (auto excess = CompanionRequestBounds::firstExcess(request)) {
        return plainResponse(now(), "request refused: " + *excess);
    }
    const std::string subject = caller ? std::to_string(caller->uid) : std::string();
    if (!subject.empty() && dependencies_.seenLocalAccountStore != nullptr) {
        dependencies_.seenLocalAccountStore->tryMarkObserved(subject, seenAccountTrigger);
    }

    const std::string command = contracts::UnicodeText::lowercased(request.command);
    if (command == Command::poll) return buildPollResponse(request, subject, std::nullopt, std::nullopt, false);
    if (command == Command::requestScreenTime || command == Command::requestMoreTime) {
        return requestScreenTime(request, subject);
    }
    if (command == Command::control) {
        return buildPollResponse(request, subject, dependencies_.controlHandler->execute(subject, request),
                                 std::nullopt, false);
    }
    if (command == Command::guidanceResponse) return guidanceResponse(request, subject);
    if (command == Command::webVisit) return webVisit(request, subject);
    if (command == Command::webActivity) return webActivity(request, subject);
    if (command == Command::lumiskLiveness) {
        const auto at = now();
        if (!subject.empty() && request.lumiskLiveness) {
            dependencies_.orchestrator->handleLumiskLiveness(subject, *request.lumiskLiveness, at);
        }
        return plainResponse(at);
    }
    if (command == Command::webVerdictResult) {
        const auto at = now();
        if (!subject.empty() && request.webVerdictResult) {
            dependencies_.orchestrator->handleWebVerdictResult(subject, *request.webVerdictResult, at);
        }
        return plainResponse(at);
    }
    if (command == Command::sessionLockEdge) return sessionLockEdge(request, subject);
    if (command == remoteCredentialsChangedCommand) return remoteCredentialsChanged(caller);
    if (command == Command::deviceLockDebug || command == Command::notificationDebug) {
        if (!mayRunDebugCommands(caller)) return refuse(command, caller);
        if (command == Command::deviceLockDebug) return deviceLockDebug(request, subject);
        return buildNotificationDebugResponse(request, actingSubject(subject));
    }
    return plainResponse(now(), "unknown command: " + request.command);
}

CompanionPipeResponse DefaultCompanionRequestHandler::requestScreenTime(const CompanionPipeRequest& request,
                                                                        const std::string& subject) const {
    if (dependencies_.timeRequestRelay != nullptr) {
        const std::optional<std::string_view> clientRequestId =
            request.clientRequestId ? std::optional<std::string_view>(*request.clientRequestId) : std::nullopt;
        auto result = dependencies_.timeRequestRelay->request(subject, request.trackingKey, request.requestedMinutes,
                                                              clientRequestId);
        return buildPollResponse(request, subject, std::move(result), std::nullopt, false);
    }
    const std::int64_t minutes = request.requestedMinutes.value_or(CompanionTimeRequestRelay::defaultRequestedMinutes);
    CompanionControlResult result{
        .trackingKey = request.trackingKey,
        .displayName = "",
        .action = std::string(CompanionTimeRequestRelay::action),
        .targetedProcessCount = 0,
        .affectedProcessCount = 0,
        .succeeded = false,
        .message = CompanionTimeRequestRelay::childMessage(relayUnavailable, std::nullopt, "", minutes),
        .outcome = std::string(relayUnavailable),
        .requestId = std::nullopt,
    };
    return buildPollResponse(request, subject, std::move(result), std::nullopt, false);
}

CompanionPipeResponse DefaultCompanionRequestHandler::remoteCredentialsChanged(
    const std::optional<CompanionCaller>& caller) const {
    // Only root writes the credentials; anyone else could only make the sync start over.
    if (!caller || caller->uid != 0 || !dependencies_.restartRemoteSync) {
        return refuse(std::string(remoteCredentialsChangedCommand), caller);
    }
    if (auto restarted = dependencies_.restartRemoteSync(); !restarted) return plainResponse(now(), restarted.error());
    return plainResponse(now());
}

CompanionPipeResponse DefaultCompanionRequestHandler::deviceLockDebug(const CompanionPipeRequest& request,
                                                                      const std::string& subject) const {
    const auto at = now();
    const std::string acting = actingSubject(subject);
    auto command = dependencies_.deviceLockCoordinator->executeDebugCommand(acting, request.action,
                                                                            request.remainingSeconds,
                                                                            request.unlockCount, at);
    auto result = buildDeviceLockDebugResult(request, command);
    return buildPollResponse(request, acting, std::move(result), std::move(command), true);
}

CompanionPipeResponse DefaultCompanionRequestHandler::guidanceResponse(const CompanionPipeRequest& request,
                                                                       const std::string& subject) const {
    std::string refusal;
    if (dependencies_.guidanceRelay == nullptr) {
        refusal = "Guidance relay is not available.";
    } else if (subject.empty()) {
        refusal = "Guidance response needs an identified caller.";
    }
    if (!refusal.empty()) {
        CompanionControlResult result{
            .trackingKey = "",
            .displayName = "",
            .action = std::string(Command::guidanceResponse),
            .targetedProcessCount = 0,
            .affectedProcessCount = 0,
            .succeeded = false,
            .message = std::move(refusal),
            .outcome = std::nullopt,
            .requestId = std::nullopt,
        };
        return buildPollResponse(request, subject, std::move(result), std::nullopt, false);
    }
    const contracts::CompanionGuidanceResponse answer = request.guidanceResponse.value_or(
        contracts::CompanionGuidanceResponse{.messageId = "",
                                             .selectedResponse = "",
                                             .action = std::string(contracts::CompanionGuidanceResponse::responded)});
    auto result = dependencies_.guidanceRelay->respond(subject, answer);
    return buildPollResponse(request, subject, std::move(result), std::nullopt, false);
}

CompanionPipeResponse DefaultCompanionRequestHandler::webVisit(const CompanionPipeRequest& request,
                                                               const std::string& subject) const {
    const auto at = now();
    const auto visits = firstVisits(request);
    if (subject.empty() || visits.empty()) return plainResponse(at);
    return plainResponse(at, {}, dependencies_.orchestrator->handleWebVisits(subject, visits, at));
}

CompanionPipeResponse DefaultCompanionRequestHandler::webActivity(const CompanionPipeRequest& request,
                                                                  const std::string& subject) const {
    const auto at = now();
    const auto visits = firstVisits(request);
    std::optional<std::string> browser = request.browser;
    if (!browser && !visits.empty() && !visits.front().browser.empty()) browser = visits.front().browser;
    if (subject.empty()) return plainResponse(at);
    return plainResponse(at, {}, dependencies_.orchestrator->handleWebActivity(subject, visits, browser, at));
}

CompanionPipeResponse DefaultCompanionRequestHandler::sessionLockEdge(const CompanionPipeRequest& request,
                                                                      const std::string& subject) const {
    const auto at = now();
    if (subject.empty()) return plainResponse(at, "session_lock_edge needs an identified caller");
    if (!request.sessionLockEdge) return plainResponse(at, "session_lock_edge carries no session_lock_edge payload");
    dependencies_.deviceLockCoordinator->observeReportedLockEdge(subject, *request.sessionLockEdge, at);
    dependencies_.orchestrator->observeSessionLockEdge(subject, *request.sessionLockEdge);
    return buildPollResponse(request, subject, std::nullopt, std::nullopt, false);
}

bool DefaultCompanionRequestHandler::mayRunDebugCommands(const std::optional<CompanionCaller>& caller) const {
    return dependencies_.options.enableCompanionDebugCommands || (caller && caller->uid == 0);
}

CompanionPipeResponse DefaultCompanionRequestHandler::refuse(const std::string& command,
                                                             const std::optional<CompanionCaller>& caller) const {
    const std::string line =
        command + " refused for caller " + (caller ? std::to_string(caller->uid) : std::string("<unidentified>"));
    refusals_.note(line, [this, line](std::int64_t count) {
        if (count == 1) {
            logger_.notice(line);
        } else {
            logger_.notice(line + " (" + std::to_string(count) + " times since last logged)");
        }
    });
    return plainResponse(now(), command + " is not allowed for this caller");
}

std::string DefaultCompanionRequestHandler::actingSubject(const std::string& subject) const {
    return subject.empty() ? std::to_string(dependencies_.daemonUid) : subject;
}

CompanionPipeResponse DefaultCompanionRequestHandler::plainResponse(contracts::Timestamp at, std::string error,
                                                                    std::vector<contracts::CompanionWebVerdict> webVerdicts) {
    CompanionPipeResponse response;
    response.serviceName = std::string(contracts::CompanionSocket::serviceName);
    response.serviceStatus = "Running";
    response.generatedAtUtc = at;
    response.webVerdicts = std::move(webVerdicts);
    response.error = std::move(error);
    return response;
}

}  // namespace norvale::daemon
