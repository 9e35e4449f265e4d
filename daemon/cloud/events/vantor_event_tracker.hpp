#pragma once
// Turns repeated observations into events for the parent's timeline: one event per change, not per
// observation. Each observation is reduced to edges (per policy target: blocked, exhausted, usage
// date, reason; per account: in front, locked, session id), swapped in the event outbox against the
// edges of the previous observation, and every difference becomes events queued in the outbox.
// The previous edges live in the outbox's document, so a restart does not repeat events.
//
// The tracker is a plain value: copies share the outbox, which serializes the work. Nothing here
// fails towards the caller.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/events/vantor_event_edges.hpp"
#include "cloud/events/vantor_event_outbox.hpp"
#include "diagnostics/console_session.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/login_defs.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {

class VantorEventTracker {
public:
    using TargetEdges = std::map<std::string, TargetEdge>;    // by tracking key
    using SessionEdges = std::map<std::string, SessionEdge>;  // by decimal uid

    // The highest uid a person account can have; sessions above it are not people's.
    static constexpr std::uint32_t lastPersonUid = 2147483646;

    // `dayResetTimeLocal` ("HH:mm") dates the target edges; console sessions of accounts below
    // `firstPersonUid` (UID_MIN of the login configuration) are system accounts and are ignored.
    VantorEventTracker(std::shared_ptr<VantorEventOutbox> outbox, std::string dayResetTimeLocal,
                       std::uint32_t firstPersonUid = platform::firstPersonUid());

    // The shared outbox, for writers that queue events of their own (the device lock).
    const std::shared_ptr<VantorEventOutbox>& outbox() const { return outbox_; }

    // Compares the targets of one child's status with those seen last for the child and queues
    // "time_ran_out" / "screen_time_ran_out", "target_blocked" and "target_unblocked" events for
    // every change, dated `at`. A target that is no longer exhausted ends its ran-out chain.
    void observeStatus(std::string_view subject, const PolicyCoreStatusSnapshot& status, contracts::Timestamp at) const;

    // Compares the machine's console sessions with those seen last and queues the session events
    // (signed in/out, in front/back, locked/unlocked) of every account that changed. Accounts in
    // `vantorLockedAccounts` (decimal uids) have their screen held by the daemon's own device lock.
    void observeConsoleSessions(std::span<const ConsoleSession> sessions,
                                const std::set<std::string>& vantorLockedAccounts, contracts::Timestamp at) const;

    // Queues one "time_warning" event; repeats are the caller's to suppress.
    void recordWarning(std::string_view subject, std::string_view trackingKey, std::int64_t remainingSeconds,
                       contracts::Timestamp at) const;

    // The steps, as pure functions.

    // The edge of every target under its tracking key (a later target with the same key wins).
    static TargetEdges targetEdges(std::span<const PolicyCoreStatusTarget> targets, std::string_view usageDate);
    // The events of the change from `previous` to `current`, keys in ascending text order.
    static std::vector<PlannedEvent> targetTransitions(std::string_view subject, const TargetEdges& previous,
                                                       const TargetEdges& current,
                                                       const std::set<std::string>& temporarilyUnlocked);
    // The edge of every person account's session that has finished its login (the first listed
    // session of an account wins).
    static SessionEdges sessionEdges(std::span<const ConsoleSession> sessions, std::uint32_t firstPersonUid);
    // The events of the change from `previous` to `current`, keys in ascending text order.
    static std::vector<PlannedEvent> sessionTransitions(const SessionEdges& previous, const SessionEdges& current,
                                                        const std::set<std::string>& vantorLockedAccounts);
    // True for "screen:device" and "screen:global" in any letter case.
    static bool isScreenTrackingKey(std::string_view trackingKey);

    // Queues `events` in order, all dated `at`; an event caused by its predecessor names its id.
    void record(const std::vector<PlannedEvent>& events, contracts::Timestamp at) const;

private:
    std::shared_ptr<VantorEventOutbox> outbox_;
    std::string dayResetTimeLocal_;
    std::uint32_t firstPersonUid_;
};

}  // namespace norvale::daemon
