#include "web_filter/lumisk_supervision_rules.hpp"

#include <array>
#include <chrono>
#include <utility>

namespace norvale::daemon {
namespace {

constexpr std::array<std::pair<LumiskSupervisionOutcome, std::string_view>, 6> outcomeRawValues = {{
    {LumiskSupervisionOutcome::neverArmed, "NeverArmed"},
    {LumiskSupervisionOutcome::awaitingFirstBeat, "AwaitingFirstBeat"},
    {LumiskSupervisionOutcome::live, "Live"},
    {LumiskSupervisionOutcome::justLaunched, "JustLaunched"},
    {LumiskSupervisionOutcome::hostUnavailable, "HostUnavailable"},
    {LumiskSupervisionOutcome::unsupervised, "Unsupervised"},
}};

double supervisionSecondsBetween(contracts::Timestamp from, contracts::Timestamp to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string_view rawValue(LumiskSupervisionOutcome outcome) {
    for (const auto& [candidate, raw] : outcomeRawValues) {
        if (candidate == outcome) return raw;
    }
    return {};
}

std::optional<LumiskSupervisionOutcome> lumiskSupervisionOutcome(std::string_view rawValue) {
    for (const auto& [outcome, raw] : outcomeRawValues) {
        if (raw == rawValue) return outcome;
    }
    return std::nullopt;
}

namespace LumiskSupervisionRules {

LumiskSupervisionOutcome evaluate(LumiskLivenessStatus status,
                                  const std::vector<std::optional<contracts::Timestamp>>& processCreationTimes,
                                  contracts::Timestamp observedUtc, double graceWindow, bool hostHealthy) {
    switch (status) {
        case LumiskLivenessStatus::neverArmed: return LumiskSupervisionOutcome::neverArmed;
        case LumiskLivenessStatus::live: return LumiskSupervisionOutcome::live;
        case LumiskLivenessStatus::awaitingFirstBeat: return LumiskSupervisionOutcome::awaitingFirstBeat;
        case LumiskLivenessStatus::silent: break;
    }
    if (processCreationTimes.empty()) return LumiskSupervisionOutcome::justLaunched;
    for (const auto& createdAt : processCreationTimes) {
        // A process of unknown age cannot prove the browser just started.
        if (!createdAt || supervisionSecondsBetween(*createdAt, observedUtc) > graceWindow) {
            return hostHealthy ? LumiskSupervisionOutcome::unsupervised : LumiskSupervisionOutcome::hostUnavailable;
        }
    }
    return LumiskSupervisionOutcome::justLaunched;
}

bool shouldBlock(LumiskSupervisionOutcome outcome) { return outcome == LumiskSupervisionOutcome::unsupervised; }

bool hasBeenListeningLongEnough(contracts::Timestamp firstSweepAtUtc, contracts::Timestamp observedUtc,
                                double graceWindow) {
    return supervisionSecondsBetween(firstSweepAtUtc, observedUtc) > graceWindow;
}

}  // namespace LumiskSupervisionRules

}  // namespace norvale::daemon
