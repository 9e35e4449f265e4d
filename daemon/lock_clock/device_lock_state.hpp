#pragma once
// One child's device-lock cycle for a usage day, as the device-lock coordinator keeps it, and the
// cloud events it queues for the cycle.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/events/vantor_event.hpp"
#include "cloud/events/vantor_event_vocabulary.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Where a cycle stands. `lockDue` lives only inside one decision: a stored cycle is never left in it.
enum class DeviceLockPhase {
    lockDue,         // the lock is owed and not yet requested
    awaitingUnlock,  // the lock was requested; waiting for the child to come back
    graceRunning,    // the child came back; the lock follows when the grace ends
};

// "LockDue", "AwaitingUnlock", "GraceRunning": the name in command ids, the state file and diagnostics.
std::string_view phaseName(DeviceLockPhase phase);

// The phase whose name matches `name` in any letter case; none for any other text.
std::optional<DeviceLockPhase> phaseFromName(std::string_view name);

struct DeviceLockSubjectState {
    static constexpr std::string_view defaultTrackingKey = "screen:device";
    static constexpr std::string_view defaultDisplayName = "Device time";
    static constexpr std::string_view defaultLockReasonCode = VantorEventReason::screenTimeExhausted;

    std::string usageDate{};  // "yyyy-MM-dd", the usage day the cycle belongs to
    DeviceLockPhase phase = DeviceLockPhase::lockDue;
    std::int64_t unlockCount = 0;  // counted returns after a lock, 0...4
    std::int64_t generation = 1;   // +1 at every counted return
    // awaitingUnlock: when the lock was requested; graceRunning: when the grace ends.
    contracts::Timestamp lockAtUtc{};
    std::string trackingKey{defaultTrackingKey};  // of the device target when the cycle began
    std::string displayName{defaultDisplayName};
    bool lockObserved = false;  // the session was seen locked since the last lock request
    std::string lockReasonCode{defaultLockReasonCode};  // or "schedule"
    std::optional<std::string> lastVantorEventId{};  // the cause of the cycle's next cloud event

    bool operator==(const DeviceLockSubjectState&) const = default;
};

// "<usageDate>:<generation>:<phase name>", e.g. "2026-03-14:3:GraceRunning".
std::string deviceLockCommandId(const DeviceLockSubjectState& state);

// The detail keys of the cycle's cloud events besides "reason_code", and who saw a lock.
namespace DeviceLockEventDetail {
inline constexpr std::string_view observedBy = "observed_by";              // text: who saw the lock
inline constexpr std::string_view lockAt = "lock_at";                      // text: end of the grace, whole seconds
inline constexpr std::string_view error = "error";                         // text: why the lock did not happen
inline constexpr std::string_view emSilentSeconds = "em_silent_seconds";  // integer: since the agent's last poll
inline constexpr std::string_view observedByConsole = "console";  // a poll or the console probe saw it
inline constexpr std::string_view observedByAgent = "em";         // the session agent reported it
}  // namespace DeviceLockEventDetail

// A cloud event of a cycle waiting to be recorded in the outbox.
struct PendingLockEvent {
    std::string kind{};
    VantorEventDetails details{};

    bool operator==(const PendingLockEvent&) const = default;
};

}  // namespace norvale::daemon
