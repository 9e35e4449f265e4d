#include "interaction/parent_guidance_coordinator.hpp"

#include <algorithm>

namespace norvale::agent {
namespace {

using contracts::CompanionGuidanceMessage;
using contracts::CompanionGuidanceResponse;
using contracts::CompanionPipeResponse;

EmValue textList(const std::vector<std::string>& texts) {
    EmValue::Array values;
    for (const auto& text : texts) values.emplace_back(text);
    return EmValue::array(std::move(values));
}

EmPayload describe(const CompanionGuidanceMessage& message) {
    return {{"message_id", message.messageId}, {"command_id", message.commandId}, {"category", message.category},
            {"title", message.title},          {"body", message.body},            {"urgent", message.urgent}};
}

// The popup stands in for a banner that has the reply buttons, so it tells where to reply.
std::string popupText(const CompanionGuidanceMessage& message, WindowAccess access) {
    const std::string openToReply(openToReplyHint(access));
    if (message.body.empty()) return openToReply;
    if (message.suggestedActions.empty()) return message.body;
    return message.body + " " + openToReply;
}

}  // namespace

struct ParentGuidanceCoordinator::Batch {
    std::vector<CompanionGuidanceMessage> messages;
    std::size_t next = 0;
    std::function<void()> done;
};

ParentGuidanceCoordinator::ParentGuidanceCoordinator(EmTransactionLog& log, BannerPosting& banners,
                                                     AlertPopupPresenting& popups, Send send, WindowAccess access)
    : log_(log), banners_(banners), popups_(popups), send_(std::move(send)), access_(access) {}

ParentGuidanceCoordinator::Send ParentGuidanceCoordinator::socketSend(CompanionSocketClient client, QObject* receiver) {
    return [client = std::move(client), receiver](const CompanionGuidanceResponse& response,
                                                  CompanionSocketClient::Completion done) {
        client.sendGuidanceResponse(response.messageId, response.selectedResponse, response.action, receiver,
                                    std::move(done));
    };
}

void ParentGuidanceCoordinator::receive(std::vector<CompanionGuidanceMessage> messages, std::function<void()> done) {
    next(std::make_shared<Batch>(Batch{std::move(messages), 0, std::move(done)}));
}

void ParentGuidanceCoordinator::next(const std::shared_ptr<Batch>& batch) {
    while (batch->next < batch->messages.size()) {
        const CompanionGuidanceMessage& message = batch->messages[batch->next++];
        if (message.messageId.empty()) continue;
        known_.insert_or_assign(message.messageId, message);
        if (std::ranges::find(bannered_, message.messageId) != bannered_.end()) continue;

        bannered_.push_back(message.messageId);
        if (bannered_.size() > rememberedMessages) {
            known_.erase(bannered_.front());
            bannered_.pop_front();
        }

        EmPayload payload = describe(message);
        payload.emplace("suggested_actions", textList(message.suggestedActions));
        log_.write("mr_parent_guidance", EmTransactionLog::Kind::mrAlert, payload);

        std::weak_ptr<char> alive = alive_;
        banners_.postGuidance(message, [this, alive, batch, message](BannerOutcome outcome) {
            if (alive.expired()) return;
            shown(message, outcome);
            next(batch);
        });
        return;
    }
    if (batch->done) {
        auto done = std::move(batch->done);
        batch->done = nullptr;
        done();
    }
}

void ParentGuidanceCoordinator::shown(const CompanionGuidanceMessage& message, const BannerOutcome& outcome) {
    const std::string styleName = banners_.alertStyleName();
    const bool posted = outcome.kind() == BannerOutcome::Kind::posted;
    const bool bannerSeen = posted && styleName != "none";

    PopupOutcome popup = PopupOutcome::notNeeded;
    if (!bannerSeen) popup = popups_.show(message.title, popupText(message, access_), false, popupSeconds);

    const std::string surface = bannerSeen ? "banner" : popup == PopupOutcome::shown ? "popup" : "none";

    EmPayload payload = describe(message);
    payload.emplace("actions", textList(message.suggestedActions));
    payload.emplace("notification_authorization", std::string(notificationAuthorizationText(banners_.authorization())));
    payload.emplace("notification_alert_style", styleName);
    payload.emplace("banner_outcome", std::string(outcome.logText()));
    payload.emplace("banner_posted", posted);
    payload.emplace("banner_error", outcome.kind() == BannerOutcome::Kind::addFailed ? EmValue(outcome.failure())
                                                                                     : EmValue::null());
    payload.emplace("popup_outcome", std::string(popupOutcomeText(popup)));
    payload.emplace("fallback_surface", popup == PopupOutcome::shown ? "popup" : "none");
    payload.emplace("surface", surface);
    payload.emplace("replies_on_surface", bannerSeen);

    if (surface != "none") {
        log_.write("guidance_popup_shown", EmTransactionLog::Kind::ui, payload);
    } else {
        payload.emplace("reason", "nothing_reached_screen");
        log_.write("guidance_popup_not_shown", EmTransactionLog::Kind::ui, payload);
    }
}

void ParentGuidanceCoordinator::reply(const CompanionGuidanceResponse& response, const std::string& via,
                                      ReplyDone done) {
    if (inFlight_.contains(response.messageId)) {
        if (done) done(std::nullopt);
        return;
    }
    inFlight_.insert(response.messageId);

    std::optional<std::string> commandId;
    if (const auto found = known_.find(response.messageId); found != known_.end()) {
        commandId = found->second.commandId;
    }
    log_.write("guidance_reply_selected", EmTransactionLog::Kind::userAction,
               {{"message_id", response.messageId},
                {"command_id", commandId ? EmValue(*commandId) : EmValue::null()},
                {"action", response.action},
                {"selected_response", response.selectedResponse},
                {"via", via}});

    std::weak_ptr<char> alive = alive_;
    send_(response, [this, alive, response, commandId, done = std::move(done)](CompanionClientResult result) {
        if (alive.expired()) return;
        replied(response, commandId, std::move(result), done);
    });
}

void ParentGuidanceCoordinator::replied(const CompanionGuidanceResponse& response,
                                        const std::optional<std::string>& commandId, CompanionClientResult result,
                                        const ReplyDone& done) {
    EmPayload payload{{"message_id", response.messageId},
                      {"command_id", commandId ? EmValue(*commandId) : EmValue::null()},
                      {"action", response.action}};
    std::string event = "guidance_response_failed";
    if (!result) {
        payload.emplace("outcome", isReceiveTimeout(result.error()) ? "timed_out" : "socket_error");
        payload.emplace("error", errorDescription(result.error()));
    } else if (!result->error.empty()) {
        payload.emplace("outcome", "mr_error");
        payload.emplace("error", result->error);
    } else if (result->controlResult && result->controlResult->succeeded) {
        event = "guidance_response_sent";
        payload.emplace("action_taken", response.selectedResponse);
        payload.emplace("mr_message", result->controlResult->message);
    } else {
        payload.emplace("outcome", "mr_refused");
        payload.emplace("error", result->controlResult ? result->controlResult->message
                                                       : std::string("MR returned no result for the guidance response."));
    }
    log_.write(event, EmTransactionLog::Kind::ui, payload);

    inFlight_.erase(response.messageId);
    std::optional<CompanionPipeResponse> answer;
    if (result) answer = std::move(*result);
    if (done) done(std::move(answer));
}

}  // namespace norvale::agent
