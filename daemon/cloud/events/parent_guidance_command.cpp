#include "cloud/events/parent_guidance_command.hpp"

#include <algorithm>
#include <cstdint>

#include "cloud/events/remote_guidance.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {
namespace {

bool isGuidanceBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmedGuidanceText(std::string_view text) {
    while (!text.empty() && isGuidanceBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isGuidanceBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

const std::string* valueOf(const RemoteCommandPayload& payload, const std::string& key) {
    const auto found = payload.find(key);
    return found == payload.end() ? nullptr : &found->second;
}

std::string lowerGuidanceText(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

namespace ParentGuidanceCommand {

Parsed parse(std::string_view commandId, const RemoteCommandPayload& payload, contracts::Timestamp receivedAtUtc) {
    const auto text = [&](const std::string& key) {
        const std::string* value = valueOf(payload, key);
        return value ? *value : std::string();
    };
    contracts::CompanionGuidanceMessage message;
    message.messageId = trimmedGuidanceText(text("message_id"));
    if (message.messageId.empty()) return Rejected{"parent_guidance requires message_id."};
    message.userSid = trimmedGuidanceText(text("subject_platform_id"));
    if (message.userSid.empty()) return Rejected{"parent_guidance requires subject_platform_id."};
    message.category = trimmedGuidanceText(text("category"));
    if (message.category.empty()) message.category = "nudge";
    message.title = text("title");
    message.body = valueOf(payload, "body") ? text("body") : text("message");
    const std::string* actions = valueOf(payload, "suggested_actions");
    message.suggestedActions = suggestedActions(actions ? std::optional(*actions) : std::nullopt);
    message.urgent = lowerGuidanceText(text("urgent")) == "true";
    message.commandId = std::string(commandId);
    message.createdAtUtc = receivedAtUtc;
    return message;
}

std::vector<std::string> suggestedActions(const std::optional<std::string>& text) {
    if (!text) return {};
    const auto document = contracts::coding::Json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return {};
    std::vector<std::string> actions;
    for (const auto& element : document) {
        if (!element.is_string()) continue;
        const auto& action = element.get_ref<const std::string&>();
        if (!trimmedGuidanceText(action).empty()) actions.push_back(action);
    }
    return actions;
}

}  // namespace ParentGuidanceCommand

RemoteCommandReply applyParentGuidance(const RemoteCommandEnvelope& command, RemoteGuidanceSink* sink,
                                       RemoteSyncDiagnosticsSink* diagnostics, contracts::Timestamp now) {
    auto parsed = ParentGuidanceCommand::parse(command.id, command.payload.value_or(RemoteCommandPayload{}), now);
    if (const auto* rejected = std::get_if<ParentGuidanceCommand::Rejected>(&parsed)) return {"rejected", rejected->reason};
    if (sink == nullptr) return {"failed", "No guidance relay is configured; the message cannot reach the child."};

    const auto& message = std::get<contracts::CompanionGuidanceMessage>(parsed);
    sink->deliver(message);
    if (diagnostics != nullptr) {
        // The body is the parent's words to the child and stays out of the log.
        diagnostics->writeRemoteGuidanceReceived(command.id, message.messageId, message.userSid, message.category,
                                                 message.title, static_cast<std::int64_t>(message.suggestedActions.size()),
                                                 message.urgent);
    }
    return {"applied", "Parent guidance command was processed."};
}

}  // namespace norvale::daemon
