#pragma once
// What the child did with a guidance banner: answered with one of its reply buttons, closed it, or
// clicked it to open the status window. The desktop's banner service hands each such action to the
// delegate below, which answers through the model or opens the window.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/banner_posting.hpp"
#include "norvale/contracts/companion_request_records.hpp"

namespace norvale::agent {

namespace GuidanceBanner {

// Answer the message with `response`.
struct Reply {
    std::string messageId;
    contracts::CompanionGuidanceResponse response;

    bool operator==(const Reply&) const = default;
};
// Open the status window.
struct Open {
    bool operator==(const Open&) const = default;
};
// Nothing to do.
struct Ignore {
    bool operator==(const Ignore&) const = default;
};

using Resolution = std::variant<Reply, Open, Ignore>;

// `actionIdentifier` as the banner service reports it and `info` as it kept it for the banner. No
// message id: ignore. The dismiss action: a "dismissed" answer. The default action: open. A reply
// action whose index names one of the replies: a "responded" answer with that reply. Else ignore.
Resolution resolve(std::string_view actionIdentifier, const GuidanceBannerInfo& info);

}  // namespace GuidanceBanner

// Main thread only, like the banner service that calls it.
class GuidanceNotificationDelegate final : public GuidanceBannerDelegate {
public:
    // `via` is "banner_dismiss" for a closed banner, "banner_action" for a reply button.
    using OnReply = std::function<void(contracts::CompanionGuidanceResponse, std::string via)>;
    using OnOpen = std::function<void()>;

    GuidanceNotificationDelegate(OnReply onReply, OnOpen onOpen);

    void bannerAction(std::string_view actionIdentifier, const GuidanceBannerInfo& info) override;
    // Opens the status window, as a click on a guidance banner does.
    void plainBannerClicked() override;

private:
    OnReply onReply_;
    OnOpen onOpen_;
};

}  // namespace norvale::agent
