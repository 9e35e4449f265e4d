#include "monitoring/soft_termination_gate.hpp"

#include <algorithm>

#include "settings/monitoring_bounds.hpp"
#include "monitoring/seconds_arithmetic.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

std::string_view softTerminationDecisionText(SoftTerminationDecision decision) {
    switch (decision) {
        case SoftTerminationDecision::terminateImmediately: return "terminate_immediately";
        case SoftTerminationDecision::scheduled: return "scheduled";
        case SoftTerminationDecision::pending: return "pending";
        case SoftTerminationDecision::graceElapsed: return "grace_elapsed";
    }
    return "terminate_immediately";
}

SoftTerminationGate::SoftTerminationGate(double delay, double staleThreshold,
                                         const std::vector<std::string>& reasonCodes)
    : delay_(delay), staleThreshold_(staleThreshold) {
    for (const auto& code : reasonCodes) reasonCodes_.insert(contracts::UnicodeText::lowercased(code));
}

SoftTerminationGate SoftTerminationGate::fromOptions(const MonitoringOptions& options) {
    return SoftTerminationGate(static_cast<double>(MonitoringBounds::softTerminationDelaySeconds(options)),
                               static_cast<double>(MonitoringBounds::softTerminationStalenessSeconds(options)),
                               options.softPostQuotaTerminationReasonCodes);
}

SoftTerminationEvaluation SoftTerminationGate::evaluate(const std::string& key, std::string_view reasonCode,
                                                        contracts::Timestamp occurredAtUtc) {
    using contracts::UnicodeText::lowercased;
    using contracts::UnicodeText::trimmed;
    const std::string code = lowercased(trimmed(reasonCode));
    if (!(delay_ > 0) || code.empty() || !reasonCodes_.contains(code)) {
        return {SoftTerminationDecision::terminateImmediately, 0, std::nullopt};
    }

    const contracts::Timestamp now = occurredAtUtc;
    if (const auto found = byKey_.find(key);
        found != byKey_.end() && SecondsArithmetic::between(found->second.lastSeen, now) <= staleThreshold_) {
        State& state = found->second;
        const contracts::Timestamp t = std::max(now, state.lastSeen);
        state.lastSeen = t;
        if (state.elapsed || t >= state.deadline) {
            state.elapsed = true;
            return {SoftTerminationDecision::graceElapsed, 0, state.deadline};
        }
        return {SoftTerminationDecision::pending, SecondsArithmetic::between(t, state.deadline), state.deadline};
    }

    const contracts::Timestamp deadline = SecondsArithmetic::plus(now, delay_);
    byKey_.insert_or_assign(key, State{deadline, now, false});
    return {SoftTerminationDecision::scheduled, delay_, deadline};
}

}  // namespace norvale::daemon
