#include "monitoring/relaunch_spam_tracker.hpp"

#include <algorithm>

#include "settings/monitoring_bounds.hpp"
#include "monitoring/seconds_arithmetic.hpp"

namespace norvale::daemon {

RelaunchSpamTracker::RelaunchSpamTracker(double window, std::int64_t threshold)
    : window_(window), threshold_(threshold) {}

RelaunchSpamTracker RelaunchSpamTracker::fromOptions(const MonitoringOptions& options) {
    return RelaunchSpamTracker(static_cast<double>(MonitoringBounds::relaunchSpamWindowSeconds(options)),
                               MonitoringBounds::relaunchSpamEscalationThreshold(options));
}

RelaunchSpamAssessment RelaunchSpamTracker::record(const std::string& key, contracts::Timestamp occurredAtUtc) {
    if (!isEnabled()) return {0, false};
    auto& attempts = attemptsByKey_[key];
    const contracts::Timestamp t = attempts.empty() ? occurredAtUtc : std::max(occurredAtUtc, attempts.back());
    const contracts::Timestamp cutoff = SecondsArithmetic::plus(t, -window_);
    while (!attempts.empty() && attempts.front() < cutoff) attempts.pop_front();
    attempts.push_back(t);
    const auto count = static_cast<std::int64_t>(attempts.size());
    return {count, count >= threshold_};
}

}  // namespace norvale::daemon
