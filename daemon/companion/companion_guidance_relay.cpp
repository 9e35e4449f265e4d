#include "companion/companion_guidance_relay.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

namespace Text = contracts::UnicodeText;
using contracts::CompanionGuidanceMessage;
using contracts::CompanionGuidanceResponse;

constexpr std::string_view kGuidanceAction = "guidance_response";

using MessageList = std::vector<CompanionGuidanceMessage>;

void removeMessage(MessageList& list, std::string_view messageId) {
    std::erase_if(list, [&](const auto& m) { return Text::equalsIgnoringCase(m.messageId, messageId); });
}

void dropOldestBeyondCap(MessageList& list) {
    if (list.size() > CompanionGuidanceRelay::maxMessagesPerSubject) {
        list.erase(list.begin(),
                   list.begin() + static_cast<std::ptrdiff_t>(list.size() - CompanionGuidanceRelay::maxMessagesPerSubject));
    }
}

contracts::CompanionControlResult guidanceResult(std::string_view title, bool succeeded, std::string message) {
    return {.trackingKey = {},
            .displayName = std::string(title),
            .action = std::string(kGuidanceAction),
            .targetedProcessCount = 0,
            .affectedProcessCount = 0,
            .succeeded = succeeded,
            .message = std::move(message),
            .outcome = std::nullopt,
            .requestId = std::nullopt};
}

// Whether a message whose acknowledgement ended with `ack` goes back on the list: everything but
// a success and the service's word that it does not know the message.
bool keepForRetry(const RemoteGuidanceAckResult& ack) {
    if (ack.status == "acknowledged") return false;
    return ack.statusCode != 404;
}

std::string notDeliveredText(const RemoteGuidanceAckResult& ack) {
    std::string text = "Guidance response not delivered: " + ack.status;
    if (ack.statusCode) text += " (HTTP " + std::to_string(*ack.statusCode) + ")";
    if (ack.reason) text += " " + *ack.reason;
    return text + ".";
}

}  // namespace

CompanionGuidanceRelay::Doorbell CompanionGuidanceRelay::wakePost(platform::WakeNotificationPosting& wake) {
    return [&wake, logger = daemonLogger(LogCategory::notifications)] {
        if (const auto posted = wake.post(); !posted) {
            logger.error("Could not wake the session agents: " + posted.error().message());
        }
    };
}

CompanionGuidanceRelay::CompanionGuidanceRelay(MonitorDiagnostics* diagnostics,
                                               std::shared_ptr<RemoteGuidanceAcknowledging> acknowledger,
                                               Doorbell ringDoorbell)
    : diagnostics_(diagnostics), ringDoorbell_(std::move(ringDoorbell)), acknowledger_(std::move(acknowledger)) {}

void CompanionGuidanceRelay::attach(std::shared_ptr<RemoteGuidanceAcknowledging> acknowledger) {
    std::lock_guard lock(mutex_);
    acknowledger_ = std::move(acknowledger);
}

void CompanionGuidanceRelay::deliver(CompanionGuidanceMessage message) {
    {
        std::lock_guard lock(mutex_);
        auto& list = messagesBySubject_[message.userSid];
        removeMessage(list, message.messageId);
        list.push_back(std::move(message));
        dropOldestBeyondCap(list);
    }
    if (ringDoorbell_) ringDoorbell_();
}

std::vector<CompanionGuidanceMessage> CompanionGuidanceRelay::active(std::string_view subjectPlatformId) const {
    std::lock_guard lock(mutex_);
    const auto found = messagesBySubject_.find(subjectPlatformId);
    return found == messagesBySubject_.end() ? MessageList{} : found->second;
}

contracts::CompanionControlResult CompanionGuidanceRelay::respond(std::string_view subjectPlatformId,
                                                                  const CompanionGuidanceResponse& response) {
    const std::string messageId(Text::trimmed(response.messageId));
    const std::string action = Text::lowercased(Text::trimmed(response.action));
    const std::string reply(Text::trimmed(response.selectedResponse));

    CompanionGuidanceResponseRecord record{
        .userSid = std::string(subjectPlatformId),
        .messageId = messageId,
        .action = action,
        .selectedResponse = {reply.empty() ? std::nullopt : std::optional(reply)},
    };
    const auto refuse = [&](std::string reason) {
        record.ackStatus = "refused";
        record.reason = {reason};
        write(record);
        return guidanceResult("", false, "Guidance response refused: " + reason + ".");
    };

    if (messageId.empty()) return refuse("missing_message_id");
    if (action != CompanionGuidanceResponse::responded && action != CompanionGuidanceResponse::dismissed) {
        return refuse("unsupported_action");
    }
    if (action == CompanionGuidanceResponse::responded && reply.empty()) return refuse("missing_selected_response");

    // The check and the removal happen together, so a second answer to the same message, or a
    // poll, while the acknowledgement runs no longer finds it.
    std::optional<CompanionGuidanceMessage> stored;
    std::shared_ptr<RemoteGuidanceAcknowledging> acknowledger;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = messagesBySubject_.find(subjectPlatformId); found != messagesBySubject_.end()) {
            auto& list = found->second;
            const auto match = std::ranges::find_if(
                list, [&](const auto& m) { return Text::equalsIgnoringCase(m.messageId, messageId); });
            if (match != list.end()) {
                stored = *match;
                removeMessage(list, messageId);
            }
        }
        acknowledger = acknowledger_;
    }
    if (!stored) return refuse("unknown_message");

    const std::optional<std::string> selected =
        action == CompanionGuidanceResponse::responded ? std::optional(reply) : std::nullopt;
    const RemoteGuidanceAckResult ack =
        acknowledger ? acknowledger->acknowledgeGuidance(stored->messageId, action, selected)
                     : RemoteGuidanceAckResult{.status = "skipped", .statusCode = std::nullopt, .reason = "no_acknowledger"};

    const bool kept = keepForRetry(ack);
    if (kept) reinsert(*stored);

    record.messageId = stored->messageId;
    record.commandId = {stored->commandId};
    record.ackStatus = ack.status;
    record.statusCode = {ack.statusCode};
    record.reason = {ack.reason};
    record.keptForRetry = kept;
    write(record);

    if (ack.status == "acknowledged") return guidanceResult(stored->title, true, "Guidance response delivered to the parent.");
    return guidanceResult(stored->title, false, notDeliveredText(ack));
}

void CompanionGuidanceRelay::reinsert(CompanionGuidanceMessage message) {
    std::lock_guard lock(mutex_);
    auto& list = messagesBySubject_[message.userSid];
    removeMessage(list, message.messageId);
    const auto later = std::ranges::find_if(list, [&](const auto& m) { return m.createdAtUtc > message.createdAtUtc; });
    list.insert(later, std::move(message));
    dropOldestBeyondCap(list);
}

void CompanionGuidanceRelay::write(const CompanionGuidanceResponseRecord& record) const {
    if (diagnostics_ != nullptr) diagnostics_->write(CompanionGuidanceResponseRecord::event, record);
}

}  // namespace norvale::daemon
