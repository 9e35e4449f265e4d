#include "settings/monitoring_bounds.hpp"

#include <algorithm>
#include <limits>
#include "norvale/contracts/ascii_text.hpp"

namespace norvale::daemon::MonitoringBounds {
namespace {

std::int64_t atLeast(std::int64_t value, std::int64_t bound) { return std::max(value, bound); }

std::int64_t saturatedTimes(std::int64_t value, std::int64_t factor) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(value, factor, &out)) {
        return (value < 0) == (factor < 0) ? std::numeric_limits<std::int64_t>::max()
                                           : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}


std::string_view trimmed(std::string_view text) {
    while (!text.empty() && contracts::ascii::isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && contracts::ascii::isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// ASCII only: the codes and executable names compared here are ASCII words.

}  // namespace

std::int64_t sweepIntervalSeconds(const MonitoringOptions& o) { return atLeast(o.sweepIntervalSeconds, 1); }
std::int64_t policyReloadIntervalSeconds(const MonitoringOptions& o) {
    return atLeast(o.policyReloadIntervalSeconds, 1);
}
std::int64_t liveQuotaCheckIntervalSeconds(const MonitoringOptions& o) {
    return atLeast(o.liveQuotaCheckIntervalSeconds, 1);
}
std::int64_t usageFlushIntervalSeconds(const MonitoringOptions& o) { return atLeast(o.usageFlushIntervalSeconds, 1); }
std::int64_t userActivityProbeIntervalSeconds(const MonitoringOptions& o) {
    return atLeast(o.userActivityProbeIntervalSeconds, 1);
}
std::int64_t idleThresholdSeconds(const MonitoringOptions& o) { return atLeast(o.idleThresholdSeconds, 1); }

std::int64_t tickLengthSeconds(const MonitoringOptions& o) {
    std::int64_t tick =
        std::min({sweepIntervalSeconds(o), liveQuotaCheckIntervalSeconds(o), usageFlushIntervalSeconds(o)});
    if (o.enableUserActivityProbe) tick = std::min(tick, userActivityProbeIntervalSeconds(o));
    return tick;
}

std::int64_t gracefulCloseSeconds(const MonitoringOptions& o) { return atLeast(o.gracefulCloseSeconds, 0); }
std::int64_t blockedNotificationCooldownSeconds(const MonitoringOptions& o) {
    return atLeast(o.blockedNotificationCooldownSeconds, 0);
}

std::set<std::string> highRiskExecutableNames(const MonitoringOptions& o) {
    std::vector<std::string_view> names(o.childExecutionHighRiskExecutableNames.begin(),
                                        o.childExecutionHighRiskExecutableNames.end());
    if (names.empty())
        names.assign(MonitoringOptions::builtInHighRiskExecutableNames.begin(),
                     MonitoringOptions::builtInHighRiskExecutableNames.end());
    std::set<std::string> out;
    for (const std::string_view name : names) {
        std::string_view last = trimmed(name);
        if (const auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
        if (!last.empty()) out.insert(contracts::ascii::lowercased(last));
    }
    return out;
}

std::set<std::string> watchedAccountIds(const MonitoringOptions& o) {
    std::set<std::string> out;
    for (const auto& id : o.childExecutionGuardUserSids) {
        const std::string_view value = trimmed(id);
        if (!value.empty()) out.emplace(value);
    }
    return out;
}

std::int64_t softTerminationDelaySeconds(const MonitoringOptions& o) {
    return std::clamp<std::int64_t>(o.softPostQuotaTerminationDelaySeconds, 0, 3600);
}

std::set<std::string> softTerminationReasonCodes(const MonitoringOptions& o) {
    std::set<std::string> out;
    for (const auto& code : o.softPostQuotaTerminationReasonCodes) out.insert(contracts::ascii::lowercased(code));
    return out;
}

bool softTerminationDefers(const MonitoringOptions& o, std::string_view reasonCode) {
    const std::string code = contracts::ascii::lowercased(trimmed(reasonCode));
    if (softTerminationDelaySeconds(o) <= 0 || code.empty()) return false;
    return softTerminationReasonCodes(o).contains(code);
}

std::int64_t softTerminationStalenessSeconds(const MonitoringOptions& o) {
    return std::max<std::int64_t>(saturatedTimes(o.liveQuotaCheckIntervalSeconds, 3), 15);
}

std::int64_t relaunchSpamWindowSeconds(const MonitoringOptions& o) { return atLeast(o.relaunchSpamWindowSeconds, 0); }
std::int64_t relaunchSpamEscalationThreshold(const MonitoringOptions& o) {
    return atLeast(o.relaunchSpamEscalationThreshold, 0);
}
bool relaunchEscalationEnabled(const MonitoringOptions& o) {
    return relaunchSpamWindowSeconds(o) > 0 && relaunchSpamEscalationThreshold(o) > 0;
}

std::int64_t clockTamperToleranceSeconds(const MonitoringOptions& o) {
    return atLeast(o.clockTamperToleranceSeconds, 1);
}
std::int64_t clockServerTimeMaxAgeMilliseconds(const MonitoringOptions& o) {
    return saturatedTimes(atLeast(o.clockServerTimeMaxAgeSeconds, 1), 1000);
}
std::int64_t clockOfflineForwardDriftBudgetSecondsPerHour(const MonitoringOptions& o) {
    return std::clamp<std::int64_t>(o.clockOfflineForwardDriftBudgetSecondsPerHour, 0, 3600);
}

std::int64_t diagnosticsMaxFileBytes(const MonitoringOptions& o) { return atLeast(o.diagnosticsMaxFileBytes, 0); }
std::int64_t diagnosticsRetainedFileCount(const MonitoringOptions& o) {
    return atLeast(o.diagnosticsRetainedFileCount, 0);
}

std::vector<std::int64_t> engineWarningThresholds(const MonitoringOptions& o) {
    std::vector<std::int64_t> out;
    std::copy_if(o.warningThresholdSeconds.begin(), o.warningThresholdSeconds.end(), std::back_inserter(out),
                 [](std::int64_t seconds) { return seconds > 0; });
    std::sort(out.begin(), out.end());
    return out;
}

std::int64_t deviceLockFirstUnlockGraceSeconds(const MonitoringOptions& o) {
    return atLeast(o.deviceLockFirstUnlockGraceSeconds, 1);
}
std::int64_t deviceLockSecondUnlockGraceSeconds(const MonitoringOptions& o) {
    return atLeast(o.deviceLockSecondUnlockGraceSeconds, 1);
}
std::int64_t deviceLockRepeatedUnlockGraceSeconds(const MonitoringOptions& o) {
    return atLeast(o.deviceLockRepeatedUnlockGraceSeconds, 1);
}
std::int64_t deviceLockFinalUnlockGraceSeconds(const MonitoringOptions& o) {
    return atLeast(o.deviceLockFinalUnlockGraceSeconds, 0);
}
std::int64_t deviceLockAckTimeoutSeconds(const MonitoringOptions& o) {
    return atLeast(o.deviceLockAckTimeoutSeconds, 1);
}

std::int64_t lumiskLivenessGraceSeconds(const MonitoringOptions& o) { return atLeast(o.lumiskLivenessGraceSeconds, 1); }
std::int64_t lumiskAccessSetupProbeWindowSeconds(const MonitoringOptions& o) {
    return atLeast(o.lumiskAccessSetupProbeWindowSeconds, 0);
}
std::int64_t lumiskXpcReplyTimeoutSeconds(const MonitoringOptions& o) {
    return atLeast(o.lumiskXpcReplyTimeoutSeconds, 1);
}
std::string lumiskClientCodeSigningRequirement(const MonitoringOptions& o) {
    return std::string(trimmed(o.lumiskClientCodeSigningRequirement));
}

}  // namespace norvale::daemon::MonitoringBounds
