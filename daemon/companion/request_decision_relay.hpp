#pragma once
// The parent's decisions on requests for more time, turned into notices for the child. For each
// decision not seen before, every local account bound to the decided child gets one notice
// ("time_request_approved" or "time_request_denied") through the notification publisher, which
// wakes the agents; then the answer window learns which requests were answered. The relay only
// notifies: the granted time reaches the engine with the next policy or command.

#include <memory>
#include <optional>
#include <vector>

#include "cloud/remote_request_decisions.hpp"
#include "cloud/request_answer_windowing.hpp"
#include "companion/companion_notification_publisher.hpp"
#include "diagnostics/monitor_diagnostics.hpp"

namespace norvale::daemon {

// Keeps nothing between calls (which decisions are new follows from the caller's `seenThrough`
// alone), so it needs no lock and may be called from any thread.
class RequestDecisionRelay final : public RemoteRequestDecisionSink {
public:
    // `diagnostics`, when given, must outlive the relay. Without an answer window none is told.
    RequestDecisionRelay(CompanionNotificationPublisher publisher, MonitorDiagnostics* diagnostics,
                         std::shared_ptr<RequestAnswerWindowing> answerWindow);

    // Delivers the decisions in the given order and tells the answer window every request id among
    // them, seen, undeliverable or not. A decision counts in `delivered` once however many
    // accounts it reached; one of another status or without a bound account counts nowhere.
    RemoteRequestDecisionDelivery deliver(const std::vector<RemoteRequestDecision>& decisions,
                                          std::optional<contracts::Timestamp> seenThrough,
                                          const std::vector<RemoteChildBinding>& childBindings,
                                          contracts::Timestamp now) override;

private:
    const CompanionNotificationPublisher publisher_;
    MonitorDiagnostics* const diagnostics_;
    const std::shared_ptr<RequestAnswerWindowing> answerWindow_;
};

}  // namespace norvale::daemon
