#include "companion/request_decision_relay.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "companion/relay_diagnostic_records.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

namespace Text = contracts::UnicodeText;

// The notice kind of a decision's status, compared exactly; none for any other status.
std::optional<std::string_view> noticeKindOf(std::string_view status) {
    if (status == "approved") return CompanionNotificationKind::timeRequestApproved;
    if (status == "denied") return CompanionNotificationKind::timeRequestDenied;
    return std::nullopt;
}

// The local accounts bound to `childId` (letter case aside), in binding order, each once.
std::vector<std::string> accountsOf(std::string_view childId, const std::vector<RemoteChildBinding>& bindings) {
    std::vector<std::string> accounts;
    for (const auto& binding : bindings) {
        if (!Text::equalsIgnoringCase(binding.childId, childId)) continue;
        if (std::ranges::find(accounts, binding.subjectPlatformId) == accounts.end()) {
            accounts.push_back(binding.subjectPlatformId);
        }
    }
    return accounts;
}

// What the child reads. An approval that names no minutes (the service sent none) says only that
// time was added, never "0 minutes".
std::string noticeText(std::string_view kind, std::int64_t requestedMinutes) {
    if (kind == CompanionNotificationKind::timeRequestDenied) return "Your parent said no to more time.";
    if (requestedMinutes <= 0) return "Your parent added more time.";
    return "Your parent added " + std::to_string(requestedMinutes) + " minutes.";
}

}  // namespace

RequestDecisionRelay::RequestDecisionRelay(CompanionNotificationPublisher publisher, MonitorDiagnostics* diagnostics,
                                           std::shared_ptr<RequestAnswerWindowing> answerWindow)
    : publisher_(std::move(publisher)), diagnostics_(diagnostics), answerWindow_(std::move(answerWindow)) {}

bool RequestDecisionRelay::firstTime(const RemoteRequestDecision& decision) {
    std::string key = Text::lowercased(decision.requestId) + '\n' + decision.status;
    std::lock_guard lock(mutex_);
    if (handled_.contains(key)) return false;
    handled_.insert(key);
    handledInOrder_.push_back(std::move(key));
    if (handledInOrder_.size() > maxRememberedDecisions) {
        handled_.erase(handledInOrder_.front());
        handledInOrder_.pop_front();
    }
    return true;
}

RemoteRequestDecisionDelivery RequestDecisionRelay::deliver(const std::vector<RemoteRequestDecision>& decisions,
                                                            std::optional<contracts::Timestamp> seenThrough,
                                                            const std::vector<RemoteChildBinding>& childBindings,
                                                            contracts::Timestamp now) {
    RemoteRequestDecisionDelivery delivery;
    for (const auto& decision : decisions) {
        if ((seenThrough && decision.decidedAt <= *seenThrough) || !firstTime(decision)) {
            ++delivery.alreadySeen;
            continue;
        }
        ScreenTimeRequestDecidedRecord record{.requestId = decision.requestId,
                                              .childId = decision.childId,
                                              .status = decision.status,
                                              .decidedAt = decision.decidedAt,
                                              .requestedMinutes = decision.requestedMinutes,
                                              .trackingKey = decision.trackingKey};
        const auto kind = noticeKindOf(decision.status);
        std::vector<std::string> accounts = kind ? accountsOf(decision.childId, childBindings) : std::vector<std::string>{};
        if (!kind) {
            record.outcome = "unknown_status";
        } else if (accounts.empty()) {
            record.outcome = "no_bound_account";
        } else {
            const std::string message = noticeText(*kind, decision.requestedMinutes);
            for (const auto& account : accounts) {
                publisher_.publishTimeRequestDecision(account, *kind, decision.trackingKey, message, decision.requestId,
                                                      now);
            }
            ++delivery.delivered;
            record.userSids = std::move(accounts);
            record.outcome = "delivered";
        }
        if (diagnostics_ != nullptr) diagnostics_->write(ScreenTimeRequestDecidedRecord::event, record);
    }

    if (answerWindow_) {
        std::vector<std::string> requestIds;
        requestIds.reserve(decisions.size());
        for (const auto& decision : decisions) requestIds.push_back(decision.requestId);
        answerWindow_->markAnswered(requestIds);
    }
    return delivery;
}

}  // namespace norvale::daemon
