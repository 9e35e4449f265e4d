#include "companion/companion_control_handler.hpp"

#include <string>
#include <vector>

#include "norvale/contracts/unicode_text.hpp"
#include "policy_host/policy_core_coding.hpp"
#include "policy_host/policy_core_event_documents.hpp"

namespace norvale::daemon {

namespace {

namespace Text = contracts::UnicodeText;

constexpr std::string_view kStoppedEventSource = "companion_control";
constexpr std::string_view kKillReason = "Companion control requested 'kill'.";

// A result with no process counted and `succeeded` false, for the caller to complete.
contracts::CompanionControlResult makeResult(std::string_view key, std::string_view displayName,
                                             std::string_view action, std::string message) {
    return {.trackingKey = std::string(key),
            .displayName = std::string(displayName),
            .action = std::string(action),
            .targetedProcessCount = 0,
            .affectedProcessCount = 0,
            .succeeded = false,
            .message = std::move(message),
            .outcome = std::nullopt,
            .requestId = std::nullopt};
}

// The first app target whose tracking key is `key`, both without regard to case. Groups, the screen
// and web targets are never ended this way.
const PolicyCoreStatusTarget* appTarget(const PolicyCoreStatusSnapshot& snapshot, std::string_view key) {
    for (const auto& target : snapshot.targets) {
        if (Text::equalsIgnoringCase(target.targetKind, "app") && Text::equalsIgnoringCase(target.trackingKey, key)) {
            return &target;
        }
    }
    return nullptr;
}

}  // namespace

CompanionControlHandler::CompanionControlHandler(PolicyCoreHost& policyCoreHost, ProcessEndings& endings,
                                                 PathPermissionRequestStore& pathPermissionStore,
                                                 const platform::WallClock& clock)
    : policyCoreHost_(policyCoreHost),
      endings_(endings),
      pathPermissionStore_(pathPermissionStore),
      clock_(clock) {}

contracts::CompanionControlResult CompanionControlHandler::execute(
    std::string_view subjectPlatformId, const contracts::CompanionPipeRequest& request) const {
    const std::string action = Text::lowercased(Text::trimmed(request.action));
    const std::string_view key = Text::trimmed(request.trackingKey);
    // Without a key there is nothing to act on, whatever the action.
    if (key.empty()) return makeResult("", "", action, "Missing tracking key.");

    if (action == CompanionControlAction::requestPermission) {
        // The path goes on exactly as received: it must name the very file that was blocked.
        auto [succeeded, message] = pathPermissionStore_.submitRequest(subjectPlatformId, key, request.executablePath);
        auto result = makeResult(key, key, action, std::move(message));
        result.succeeded = succeeded;
        return result;
    }
    if (action == CompanionControlAction::kill) return kill(subjectPlatformId, key);
    return makeResult(key, key, action, "Unsupported control action.");
}

contracts::CompanionControlResult CompanionControlHandler::kill(std::string_view subjectPlatformId,
                                                                std::string_view key) const {
    const auto status = policyCoreHost_.queryStatus(subjectPlatformId, clock_.now(), true);
    if (!status) return makeResult(key, key, CompanionControlAction::kill, status.error().description());

    const PolicyCoreStatusTarget* target = appTarget(*status, key);
    const std::string displayName = target != nullptr ? target->displayName : std::string(key);
    const std::vector<std::int64_t> processIds = target != nullptr
                                                     ? target->activeRuntimeIds.value_or(std::vector<std::int64_t>{})
                                                     : std::vector<std::int64_t>{};
    if (processIds.empty()) {
        return makeResult(key, displayName, CompanionControlAction::kill,
                          "No active processes matched this watched app.");
    }

    // All of the app's processes are asked to close at once: the child's answer comes once each has
    // ended or been killed after its grace, not after a grace per process.
    std::vector<ProcessEndings::Request> requests;
    for (const std::int64_t processId : processIds) {
        requests.push_back({.processId = processId,
                            .appName = std::string(key),
                            .userSid = std::string(subjectPlatformId),
                            .reason = std::string(kKillReason),
                            .grace = ProcessEnforcer::Grace::untilEnded});
    }
    const std::vector<bool> terminated = endings_.endAndWait(std::move(requests));
    std::int64_t affected = 0;
    for (std::size_t index = 0; index < processIds.size(); ++index) {
        if (index >= terminated.size() || !terminated[index]) continue;
        ++affected;
        // The engine learns of the stop at once rather than at the next sweep. What it makes of it
        // is not acted on here, and a failure changes nothing for the child.
        const PolicyCoreProcessStoppedPayload stopped{.deviceId = std::nullopt,
                                                      .platform = std::string(PolicyCorePlatform::macOS),
                                                      .subjectPlatformId = std::string(subjectPlatformId),
                                                      .processId = processIds[index]};
        (void)policyCoreHost_.submitEvent("process_stopped", kStoppedEventSource, clock_.now(), stopped);
    }

    auto result = makeResult(key, displayName, CompanionControlAction::kill,
                             affected > 0 ? "Terminated " + std::to_string(affected) + " process(es)."
                                          : "Failed to terminate matched process(es).");
    result.targetedProcessCount = static_cast<std::int64_t>(processIds.size());
    result.affectedProcessCount = affected;
    result.succeeded = affected > 0;
    return result;
}

}  // namespace norvale::daemon
