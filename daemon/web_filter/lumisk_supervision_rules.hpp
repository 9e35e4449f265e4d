#pragma once
// The judgement on one child's browser that the supervision sweep rests on: is its web-filter
// extension alive, just starting, never armed, or silent although it should be beating, and, when
// silent, could its bridge to the daemon be started at all. Pure; no state, no events.

#include <optional>
#include <string_view>
#include <vector>

#include "norvale/contracts/timestamp.hpp"
#include "web_filter/lumisk_liveness.hpp"

namespace norvale::daemon {

enum class LumiskSupervisionOutcome {
    neverArmed,         // "NeverArmed": no extension of this browser ever beat for this child
    awaitingFirstBeat,  // "AwaitingFirstBeat": armed before, no beat since the daemon started
    live,               // "Live": the last beat is no older than the grace window
    justLaunched,       // "JustLaunched": silent, but every process of the browser is young
    hostUnavailable,    // "HostUnavailable": silent, the browser ran long enough, no bridge
    unsupervised,       // "Unsupervised": silent, the browser ran long enough, the bridge is there
};

// The outcome's raw value ("NeverArmed", ..., "Unsupervised").
std::string_view rawValue(LumiskSupervisionOutcome outcome);
// The outcome of exactly one of the six raw values; none for anything else.
std::optional<LumiskSupervisionOutcome> lumiskSupervisionOutcome(std::string_view rawValue);

namespace LumiskSupervisionRules {

// The liveness status decides, except for a silent extension: no running process gives
// justLaunched; a process of unknown age, or one older than `graceWindow` seconds (strictly),
// gives unsupervised when `hostHealthy` and hostUnavailable otherwise; all processes young gives
// justLaunched.
LumiskSupervisionOutcome evaluate(LumiskLivenessStatus status,
                                  const std::vector<std::optional<contracts::Timestamp>>& processCreationTimes,
                                  contracts::Timestamp observedUtc, double graceWindow, bool hostHealthy);

// True for unsupervised only.
bool shouldBlock(LumiskSupervisionOutcome outcome);

// True once more than `graceWindow` seconds (strictly) separate the first sweep from `observedUtc`.
bool hasBeenListeningLongEnough(contracts::Timestamp firstSweepAtUtc, contracts::Timestamp observedUtc,
                                double graceWindow);

}  // namespace LumiskSupervisionRules

}  // namespace norvale::daemon
