#pragma once
// The daemon's one dispatcher of companion requests. The socket server and the web filter's
// listener hand it every decoded request with the identity of its sender; it takes the sender's uid
// as the child's subject, notes the local account as seen, and routes the command to the component
// that owns it: the poll answer, the time-request relay, the control actions, the guidance relay,
// the orchestrator's web-filter side, the device-lock coordinator and the debug commands.
//
// Every refusal and failure is told in the answer; nothing is thrown. A refused command (from a
// caller it is not open to) is also logged, once a minute per command and caller (RefusalSummary),
// so that a caller repeating it cannot flood the system log. The handler keeps no state of its own
// but that summary and the children's engine statuses its polls share (CompanionStatusCache), so
// any number of requests run through it at once; each collaborator serialises its own operations.
//
// Implemented in three files: the dispatch (default_companion_request_handler.cpp), the poll
// answer (companion_poll_response.cpp) and the debug commands (companion_debug_commands.cpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion_caller.hpp"
#include "companion/companion_control_handler.hpp"
#include "companion/companion_guidance_relay.hpp"
#include "companion/companion_notification_store.hpp"
#include "companion/companion_request_handler.hpp"
#include "companion/companion_status_cache.hpp"
#include "companion/companion_time_request_relay.hpp"
#include "companion/path_permission_request_store.hpp"
#include "diagnostics/refusal_summary.hpp"
#include "lock_clock/companion_device_locking.hpp"
#include "lock_clock/seen_local_account_store.hpp"
#include "monitoring/companion_orchestrating.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wake_notification.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

class DefaultCompanionRequestHandler final : public CompanionRequestHandler {
public:
    // From root only: the cloud credentials changed (a pairing finished while the daemon runs), so
    // the cloud sync starts over with them. No session agent or browser bridge sends it.
    static constexpr std::string_view remoteCredentialsChangedCommand = "remote_credentials_changed";

    // The collaborators, fixed for the handler's life; each must outlive it. The required ones must
    // be given; an absent optional one is answered for as the command's text says.
    struct Dependencies {
        PolicyCoreHost* policyCoreHost = nullptr;                          // required: the polls' statuses
        CompanionDeviceLocking* deviceLockCoordinator = nullptr;           // required
        std::shared_ptr<CompanionNotificationStore> notificationStore{};   // required
        const PathPermissionRequestStore* pathPermissionStore = nullptr;  // required
        CompanionTimeRequestRelay* timeRequestRelay = nullptr;
        const CompanionControlHandler* controlHandler = nullptr;          // required
        CompanionOrchestrating* orchestrator = nullptr;                    // required
        MonitoringOptions options{};  // idleThresholdSeconds, enableDemoStatusFile, enableCompanionDebugCommands
        SeenLocalAccountStore* seenLocalAccountStore = nullptr;
        CompanionGuidanceRelay* guidanceRelay = nullptr;
        // Wakes the session agents after a demonstration notice is queued; required.
        platform::WakeNotificationPosting* wake = nullptr;
        // The dispatch time of every request and the stamp of demonstration notices; required.
        const platform::WallClock* clock = nullptr;
        // The daemon's own uid: whom a debug command without a caller identity acts for.
        std::uint32_t daemonUid = 0;
        // Where the handler and its demonstration notices log; the default sink when null.
        platform::LogSink* logSink = nullptr;
        // Starts the cloud sync over with the credentials and settings now stored, for
        // "remote_credentials_changed"; the error says why it could not. None: the command is refused.
        std::function<std::expected<void, std::string>()> restartRemoteSync{};
        // Times the summary of refused commands; the system's when null.
        const platform::UptimeClock* uptime = nullptr;
        std::chrono::duration<double> refusalWindow = RefusalSummary::defaultWindow;
    };

    explicit DefaultCompanionRequestHandler(Dependencies dependencies);

    // Answers one request of `caller` (absent when the peer could not be identified). Never fails.
    // A request with a field beyond CompanionRequestBounds is answered "request refused: " and the
    // field, and goes nowhere else.
    contracts::CompanionPipeResponse handle(const contracts::CompanionPipeRequest& request,
                                            const std::optional<CompanionCaller>& caller) override;

    // "45s" below a minute, else "2m 05s"; a negative count is 0.
    static std::string formatDuration(std::int64_t seconds);

    // The control result of "device_lock_debug" for the command the coordinator staged (or none).
    static contracts::CompanionControlResult buildDeviceLockDebugResult(
        const contracts::CompanionPipeRequest& request,
        const std::optional<contracts::CompanionDeviceLockCommand>& deviceLockCommand);

private:
    // Everything the child's agent shows, after feeding its activity to the engine and letting the
    // coordinator decide on a lock (or taking `deviceLockCommandOverride` when the evaluation is
    // skipped). A failed status query answers its error and leaves the notices queued.
    contracts::CompanionPipeResponse buildPollResponse(
        const contracts::CompanionPipeRequest& request, const std::string& subjectPlatformId,
        std::optional<contracts::CompanionControlResult> controlResult,
        std::optional<contracts::CompanionDeviceLockCommand> deviceLockCommandOverride,
        bool skipDeviceLockEvaluation) const;

    // Queues the demonstration notice the request names for the acting subject.
    contracts::CompanionPipeResponse buildNotificationDebugResponse(const contracts::CompanionPipeRequest& request,
                                                                    const std::string& subjectPlatformId) const;

    // The command handlers; `subject` is the caller's uid in decimal, or empty.
    contracts::CompanionPipeResponse requestScreenTime(const contracts::CompanionPipeRequest& request,
                                                       const std::string& subject) const;
    contracts::CompanionPipeResponse deviceLockDebug(const contracts::CompanionPipeRequest& request,
                                                     const std::string& subject) const;
    contracts::CompanionPipeResponse guidanceResponse(const contracts::CompanionPipeRequest& request,
                                                      const std::string& subject) const;
    contracts::CompanionPipeResponse webVisit(const contracts::CompanionPipeRequest& request,
                                              const std::string& subject) const;
    contracts::CompanionPipeResponse webActivity(const contracts::CompanionPipeRequest& request,
                                                 const std::string& subject) const;
    contracts::CompanionPipeResponse sessionLockEdge(const contracts::CompanionPipeRequest& request,
                                                     const std::string& subject) const;
    contracts::CompanionPipeResponse remoteCredentialsChanged(const std::optional<CompanionCaller>& caller) const;

    // Debug commands stage state that stands in for a child's real lock, so only root may send
    // them unless the setting opens them to every caller.
    bool mayRunDebugCommands(const std::optional<CompanionCaller>& caller) const;
    // Logs that `command` was refused for `caller`, through the summary, and answers so.
    contracts::CompanionPipeResponse refuse(const std::string& command, const std::optional<CompanionCaller>& caller) const;
    // The subject a debug command acts for: the caller's, else the daemon's own uid.
    std::string actingSubject(const std::string& subject) const;

    // An answer with empty lists, stamped `at`, carrying `error` and `webVerdicts`.
    static contracts::CompanionPipeResponse plainResponse(contracts::Timestamp at, std::string error = {},
                                                          std::vector<contracts::CompanionWebVerdict> webVerdicts = {});

    contracts::Timestamp now() const { return dependencies_.clock->now(); }

    const Dependencies dependencies_;
    const platform::Logger logger_;
    platform::SystemUptimeClock systemUptime_;
    // After what its tellings use, so it goes first and tells what it holds.
    mutable RefusalSummary refusals_;
    // The engine's status of each polling child, shared by its polls until the engine changes or
    // the tick has passed.
    mutable CompanionStatusCache pollStatuses_;
};

}  // namespace norvale::daemon
