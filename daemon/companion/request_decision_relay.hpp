#pragma once
// The parent's decisions on requests for more time, turned into notices for the child. For each
// decision not seen before, every local account bound to the decided child gets one notice
// ("time_request_approved" or "time_request_denied") through the notification publisher, which
// wakes the agents; then the answer window learns which requests were answered. The relay only
// notifies: the granted time reaches the engine with the next policy or command.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/events/remote_request_decisions.hpp"
#include "cloud/events/request_answer_windowing.hpp"
#include "companion/companion_notification_publisher.hpp"
#include "diagnostics/monitor_diagnostics.hpp"

namespace norvale::daemon {

// A decision is new when it was decided after the caller's `seenThrough` and this relay has not
// handled it before: the service may send the same decision in every policy answer until the
// revision moves, and the child hears of it once. Safe from any thread.
class RequestDecisionRelay final : public RemoteRequestDecisionSink {
public:
    // `diagnostics`, when given, must outlive the relay. Without an answer window none is told.
    RequestDecisionRelay(CompanionNotificationPublisher publisher, MonitorDiagnostics* diagnostics,
                         std::shared_ptr<RequestAnswerWindowing> answerWindow);

    // The most decisions remembered as handled; the oldest are forgotten first.
    static constexpr std::size_t maxRememberedDecisions = 1024;

    // Delivers the new decisions in the given order and tells the answer window every request id
    // among them, seen, undeliverable or not. A decision counts in `delivered` once however many
    // accounts it reached; one handled before, or decided at or before `seenThrough`, counts in
    // `alreadySeen`; one of another status or without a bound account counts nowhere (and is
    // recorded once).
    RemoteRequestDecisionDelivery deliver(const std::vector<RemoteRequestDecision>& decisions,
                                          std::optional<contracts::Timestamp> seenThrough,
                                          const std::vector<RemoteChildBinding>& childBindings,
                                          contracts::Timestamp now) override;

private:
    // Marks `decision` handled; false when it was handled before.
    bool firstTime(const RemoteRequestDecision& decision);

    const CompanionNotificationPublisher publisher_;
    MonitorDiagnostics* const diagnostics_;
    const std::shared_ptr<RequestAnswerWindowing> answerWindow_;

    std::mutex mutex_;
    // The decisions handled, by request id in lower case and status, oldest first.
    std::set<std::string, std::less<>> handled_;        // guarded by mutex_
    std::deque<std::string> handledInOrder_;             // guarded by mutex_
};

}  // namespace norvale::daemon
