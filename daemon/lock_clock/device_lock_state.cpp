#include "lock_clock/device_lock_state.hpp"

#include <array>
#include <utility>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

constexpr std::array<std::pair<DeviceLockPhase, std::string_view>, 3> names{{
    {DeviceLockPhase::lockDue, "LockDue"},
    {DeviceLockPhase::awaitingUnlock, "AwaitingUnlock"},
    {DeviceLockPhase::graceRunning, "GraceRunning"},
}};

}  // namespace

std::string_view phaseName(DeviceLockPhase phase) {
    for (const auto& [each, name] : names) {
        if (each == phase) return name;
    }
    return {};
}

std::optional<DeviceLockPhase> phaseFromName(std::string_view name) {
    const std::string lower = contracts::UnicodeText::lowercased(name);
    for (const auto& [phase, each] : names) {
        if (lower == contracts::UnicodeText::lowercased(each)) return phase;
    }
    return std::nullopt;
}

std::string deviceLockCommandId(const DeviceLockSubjectState& state) {
    return state.usageDate + ":" + std::to_string(state.generation) + ":" + std::string(phaseName(state.phase));
}

}  // namespace norvale::daemon
