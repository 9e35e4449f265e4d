#pragma once
// Where the Maximum Supervision flow stands and how it ended. Plain values: the model publishes the
// phase, the setup beacons turn a result into a code, and the flow's texts are chosen by the
// result. Each is a variant of small case records, so two values are equal exactly when they are
// the same case with the same payload.

#include <optional>
#include <variant>

namespace norvale::app::maximum_supervision {

// Why Full Disk Access was not confirmed. `lastReport` is the daemon's last fresh report: absent
// when none was seen, false when it said access is off, true when it said access is on.
struct TimedOut {
    std::optional<bool> lastReport{};
    bool operator==(const TimedOut&) const = default;
};
struct Skipped {
    std::optional<bool> lastReport{};
    bool operator==(const Skipped&) const = default;
};
using MissingAccess = std::variant<TimedOut, Skipped>;

// Everything is on and Full Disk Access is confirmed.
struct On {
    bool operator==(const On&) const = default;
};
// The safeguards are on but access was not confirmed.
struct OnWithoutSafariRepair {
    MissingAccess missing{};
    bool operator==(const OnWithoutSafariRepair&) const = default;
};
// The safeguards could not be turned on; the access step was never started.
struct SafeguardsFailed {
    bool operator==(const SafeguardsFailed&) const = default;
};
using Result = std::variant<On, OnWithoutSafariRepair, SafeguardsFailed>;

struct TurningOnSafeguards {
    bool operator==(const TurningOnSafeguards&) const = default;
};
// The guidance is shown and the flow waits; `lastReport` as in MissingAccess.
struct WaitingForFullDiskAccess {
    std::optional<bool> lastReport{};
    bool operator==(const WaitingForFullDiskAccess&) const = default;
};
struct Finished {
    Result result{};
    bool operator==(const Finished&) const = default;
};
using Phase = std::variant<TurningOnSafeguards, WaitingForFullDiskAccess, Finished>;

}  // namespace norvale::app::maximum_supervision
