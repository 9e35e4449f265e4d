#include "lock_clock/device_lock_rules.hpp"

#include <algorithm>
#include <cstdio>

#include "cloud/events/vantor_event_vocabulary.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon::DeviceLockRules {
namespace {

using contracts::UnicodeText::equalsIgnoringCase;
using contracts::UnicodeText::lowercased;

constexpr std::string_view screenTimeKind = "screen_time";
constexpr std::string_view deviceTrackingKey = "screen:device";
constexpr std::string_view screenTimeExhaustedReason = "blocked_screen_time_exhausted";

}  // namespace

const PolicyCoreStatusTarget* findDeviceScreenTimeTarget(const PolicyCoreStatusSnapshot& snapshot) {
    const auto found = std::ranges::find_if(snapshot.targets, [](const PolicyCoreStatusTarget& target) {
        return equalsIgnoringCase(target.targetKind, screenTimeKind) &&
               equalsIgnoringCase(target.trackingKey, deviceTrackingKey);
    });
    return found == snapshot.targets.end() ? nullptr : &*found;
}

bool owesLock(const PolicyCoreStatusTarget& target) {
    if (target.dailyLimitSeconds <= 0) return false;
    return target.remainingSeconds <= 0 || lowercased(target.state).starts_with("blocked") ||
           equalsIgnoringCase(target.reasonCode, screenTimeExhaustedReason);
}

std::string lockReasonCode(const PolicyCoreStatusTarget& target) {
    return std::string(lowercased(target.reasonCode).find(VantorEventReason::schedule) != std::string::npos
                           ? VantorEventReason::schedule
                           : VantorEventReason::screenTimeExhausted);
}

std::string lockClearedReason(const DeviceLockSubjectState& state, const PolicyCoreStatusTarget& target,
                              std::string_view usageDate) {
    std::string_view reason = VantorEventReason::dayReset;
    if (target.temporaryUnlockUntil) reason = VantorEventReason::grant;
    else if (state.lockReasonCode == VantorEventReason::schedule) reason = VantorEventReason::scheduleWindowOpened;
    else if (state.usageDate == usageDate) {
        reason = target.dailyLimitSeconds < 1 ? VantorEventReason::policyChanged : VantorEventReason::grant;
    }
    return std::string(reason);
}

std::string formatDuration(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(0, seconds);
    char text[48];
    if (s > 59) {
        std::snprintf(text, sizeof text, "%lldm %02llds", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
    }
    return text;
}

}  // namespace norvale::daemon::DeviceLockRules
