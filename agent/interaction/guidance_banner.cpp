#include "interaction/guidance_banner.hpp"

#include <charconv>

namespace norvale::agent {

GuidanceBanner::Resolution GuidanceBanner::resolve(std::string_view actionIdentifier, const GuidanceBannerInfo& info) {
    using contracts::CompanionGuidanceResponse;
    if (info.messageId.empty()) return Ignore{};

    if (actionIdentifier == GuidanceBannerIds::dismissAction) {
        return Reply{info.messageId,
                     CompanionGuidanceResponse{info.messageId, {}, std::string(CompanionGuidanceResponse::dismissed)}};
    }
    if (actionIdentifier == GuidanceBannerIds::defaultAction) return Open{};

    if (actionIdentifier.starts_with(GuidanceBannerIds::replyActionPrefix)) {
        const std::string_view digits = actionIdentifier.substr(GuidanceBannerIds::replyActionPrefix.size());
        std::size_t index = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            index >= info.suggestedActions.size()) {
            return Ignore{};
        }
        return Reply{info.messageId,
                     CompanionGuidanceResponse{info.messageId, info.suggestedActions[index],
                                               std::string(CompanionGuidanceResponse::responded)}};
    }
    return Ignore{};
}

GuidanceNotificationDelegate::GuidanceNotificationDelegate(OnReply onReply, OnOpen onOpen)
    : onReply_(std::move(onReply)), onOpen_(std::move(onOpen)) {}

void GuidanceNotificationDelegate::bannerAction(std::string_view actionIdentifier, const GuidanceBannerInfo& info) {
    const auto resolution = GuidanceBanner::resolve(actionIdentifier, info);
    if (const auto* reply = std::get_if<GuidanceBanner::Reply>(&resolution)) {
        const bool dismissed = reply->response.action == contracts::CompanionGuidanceResponse::dismissed;
        if (onReply_) onReply_(reply->response, dismissed ? "banner_dismiss" : "banner_action");
    } else if (std::holds_alternative<GuidanceBanner::Open>(resolution)) {
        if (onOpen_) onOpen_();
    }
}

void GuidanceNotificationDelegate::plainBannerClicked() {
    if (onOpen_) onOpen_();
}

}  // namespace norvale::agent
