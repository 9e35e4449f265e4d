#pragma once
// The one place where notices for a child's session agent are made: each operation builds the
// notice of its kind, queues it for the child and then wakes the agents, which poll at once. The
// notice carries no sentence for the child except a parent's decision; the agent words the others.
//
// A publisher is a small value: copies handed to several components share one store, one wake
// signal and one clock. Operations never fail; a wake that cannot be posted is logged, and the
// agents still find the notice at their next regular poll.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "companion/companion_notification_store.hpp"
#include "monitoring/orchestrator_collaborators.hpp"
#include "norvale/contracts/companion_status_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wake_notification.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

// The kinds of notice that reach the agent.
namespace CompanionNotificationKind {
inline constexpr std::string_view warning = "warning";
inline constexpr std::string_view blocked = "blocked";
inline constexpr std::string_view pathBlocked = "path_blocked";
inline constexpr std::string_view childExecutionBlocked = "child_execution_blocked";
inline constexpr std::string_view lumiskOff = "lumisk_off";
inline constexpr std::string_view lumiskRestored = "lumisk_restored";
inline constexpr std::string_view timeRequestApproved = "time_request_approved";
inline constexpr std::string_view timeRequestDenied = "time_request_denied";
}  // namespace CompanionNotificationKind

class CompanionNotificationPublisher final : public CompanionNoticePublishing {
public:
    // `wake` and `clock` must outlive every copy; the logger writes under "notifications".
    CompanionNotificationPublisher(std::shared_ptr<CompanionNotificationStore> store,
                                   platform::WakeNotificationPosting& wake, const platform::WallClock& clock);
    CompanionNotificationPublisher(std::shared_ptr<CompanionNotificationStore> store,
                                   platform::WakeNotificationPosting& wake, const platform::WallClock& clock,
                                   platform::Logger logger);

    // The child has `remainingSeconds` left on `trackingKey` (0 is kept as 0).
    void publishWarning(std::string_view subjectPlatformId, std::string_view appName, std::string_view trackingKey,
                        std::int64_t remainingSeconds) const override;
    // The child's time on the app is up.
    void publishBlocked(std::string_view subjectPlatformId, std::string_view appName,
                        std::string_view trackingKey) const override;
    // An executable was blocked for where it lies; the child may ask to be allowed it.
    void publishPathBlocked(std::string_view subjectPlatformId, std::string_view appName, std::string_view trackingKey,
                            std::string_view executablePath) const override;
    // A program the child started was ended by the execution guard.
    void publishChildExecutionBlocked(std::string_view subjectPlatformId, std::string_view appName,
                                      std::string_view trackingKey, std::string_view executablePath) const override;
    // The web filter was found off in the browser `appName`, which was closed.
    void publishLumiskOff(std::string_view subjectPlatformId, std::string_view appName,
                          std::string_view trackingKey) const;
    // The web filter was off in the browser `appName`; the browser was closed and the filter put back.
    void publishLumiskRestored(std::string_view subjectPlatformId, std::string_view appName,
                               std::string_view trackingKey) const;
    // The parent's answer to a request for more time, with the parent's own `message`, dated when
    // the parent decided.
    void publishTimeRequestDecision(std::string_view subjectPlatformId, std::string_view kind,
                                    std::string_view trackingKey, std::string_view message, std::string_view requestId,
                                    contracts::Timestamp createdAtUtc) const;

    // The publisher's shared store (the poll response empties it).
    const std::shared_ptr<CompanionNotificationStore>& store() const { return store_; }

private:
    contracts::CompanionNotification make(std::string_view subjectPlatformId, std::string_view kind,
                                          std::string_view appName, std::string_view trackingKey) const;
    // Queues the notice, then wakes the agents: a poll woken by the signal always finds it.
    void queueAndWake(contracts::CompanionNotification notification) const;

    std::shared_ptr<CompanionNotificationStore> store_;
    platform::WakeNotificationPosting* wake_;
    const platform::WallClock* clock_;
    platform::Logger logger_;
};

}  // namespace norvale::daemon
