#pragma once
// The agent's banners: what a post can end in, the interface the alert presenter and the guidance
// coordinator post through, and the delegate that hears the child's answer to a guidance banner.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvale/contracts/companion_answer_records.hpp"

namespace norvale::agent {

// What the agent knows of its right to show banners.
enum class NotificationAuthorization {
    unknown,        // not read yet, or no banner surface at all (popups take over, no permission hint)
    notDetermined,  // the child was never asked
    authorized,     // banners allowed
    provisional,    // banners delivered quietly
    denied,         // banners refused, or no desktop session to show them in
};

// "unknown", "not_determined", "authorized", "provisional", "denied": the texts of log records.
std::string_view notificationAuthorizationText(NotificationAuthorization authorization);

// The end of one post.
class BannerOutcome {
public:
    enum class Kind { addFailed, posted, notAuthorized, noAppBundle };

    static BannerOutcome addFailed(std::string description) { return {Kind::addFailed, std::move(description)}; }
    static BannerOutcome posted() { return {Kind::posted, {}}; }
    static BannerOutcome notAuthorized() { return {Kind::notAuthorized, {}}; }
    static BannerOutcome noAppBundle() { return {Kind::noAppBundle, {}}; }

    Kind kind() const { return kind_; }
    // The failure's description for `addFailed`, else empty.
    const std::string& failure() const { return failure_; }
    // "add_failed", "posted", "not_authorized", "no_app_bundle".
    std::string_view logText() const;

    // Equal cases, and for `addFailed` equal descriptions.
    bool operator==(const BannerOutcome&) const = default;

private:
    BannerOutcome(Kind kind, std::string failure) : kind_(kind), failure_(std::move(failure)) {}

    Kind kind_;
    std::string failure_;
};

// Posts banners. Implementations live on the main thread and are called there only. Each post ends
// by calling its `done` exactly once, on the main thread and never before the post has returned;
// the call is dropped when the poster is destroyed first.
class BannerPosting {
public:
    using Done = std::function<void(BannerOutcome)>;

    virtual ~BannerPosting() = default;

    // The last known right to show banners and the style they are shown in ("none", "banner",
    // "alert" or "unknown"); as fresh as the poster's last refresh.
    virtual NotificationAuthorization authorization() const = 0;
    virtual std::string alertStyleName() const = 0;

    // A plain banner; urgent ones make a sound.
    virtual void post(std::string title, std::string body, bool isUrgent, Done done) = 0;
    // A banner for one parent guidance message with one button per suggested reply. Posting the same
    // message again replaces its earlier banner.
    virtual void postGuidance(const contracts::CompanionGuidanceMessage& message, Done done) = 0;
};

// The identifiers of a guidance banner and its actions.
namespace GuidanceBannerIds {
inline constexpr std::string_view notificationPrefix = "norvale.guidance.";    // + message id
inline constexpr std::string_view replyActionPrefix = "norvale.guidance.reply.";  // + reply index from 0
// The banner itself was clicked.
inline constexpr std::string_view defaultAction = "default";
// The child closed the banner.
inline constexpr std::string_view dismissAction = "dismiss";
}  // namespace GuidanceBannerIds

// What a guidance banner carries besides its texts: the message it shows and its suggested replies.
struct GuidanceBannerInfo {
    std::string messageId{};
    std::vector<std::string> suggestedActions{};

    bool operator==(const GuidanceBannerInfo&) const = default;
};

// Hears what the child did with the agent's banners. Called on the main thread.
class GuidanceBannerDelegate {
public:
    virtual ~GuidanceBannerDelegate() = default;
    // A guidance banner: `actionIdentifier` is a reply action ("norvale.guidance.reply.<i>"),
    // `defaultAction` or `dismissAction`, as the desktop reported it (an index is not checked
    // against the replies).
    virtual void bannerAction(std::string_view actionIdentifier, const GuidanceBannerInfo& info) = 0;
    // Any other banner of the agent was clicked (its default action).
    virtual void plainBannerClicked() = 0;
};

}  // namespace norvale::agent
