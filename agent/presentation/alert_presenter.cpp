#include "presentation/alert_presenter.hpp"

#include <utility>

namespace norvale::agent {
namespace {

constexpr double popupSeconds = 30;

EmValue textOrNull(const std::optional<std::string>& text) {
    return text ? EmValue(*text) : EmValue(nullptr);
}

EmValue numberOrNull(const std::optional<std::int64_t>& number) {
    return number ? EmValue(*number) : EmValue(nullptr);
}

}  // namespace

AlertPresenter::AlertPresenter(BannerPosting& banners, AlertPopupPresenting& popups, EmTransactionLog& log)
    : banners_(banners), popups_(popups), log_(log) {}

void AlertPresenter::present(const CompanionAlert& alert, Done done) {
    // A banner is always tried first, also for a lock that is due now.
    std::weak_ptr<int> alive = alive_;
    banners_.post(alert.title, alert.message, alert.isUrgent,
                  [this, alive, alert, done = std::move(done)](BannerOutcome outcome) {
                      if (alive.expired()) return;
                      finish(alert, outcome, done);
                  });
}

void AlertPresenter::finish(const CompanionAlert& alert, const BannerOutcome& banner, const Done& done) {
    // A banner posted while the child's settings show no alerts for the agent is never seen.
    const bool bannerSeen = banner.kind() == BannerOutcome::Kind::posted && banners_.alertStyleName() != "none";
    // Time warnings are amber, last chance or not; everything else is red.
    const bool isError = !alert.isLastChanceWarning && alert.kind != "warning";

    AlertDelivery delivery;
    delivery.bannerOutcome = banner;
    if (alert.kind == "device_lock" && alert.shouldLockNow) {
        // The overlay itself is raised by the model from the same command.
        delivery.lockOverlayRequested = true;
        delivery.surface = bannerSeen ? "banner_and_lock_overlay" : "lock_overlay";
    } else if (bannerSeen) {
        delivery.surface = "banner";
    } else {
        delivery.popupOutcome = popups_.show(alert.title, alert.message, isError, popupSeconds);
        delivery.surface = delivery.popupOutcome == PopupOutcome::shown ? "popup" : "none";
    }

    const bool popupShown = delivery.popupOutcome == PopupOutcome::shown;
    log_.write("alert_shown", EmTransactionLog::Kind::ui,
               {
                   {"alert_kind", EmValue(alert.kind)},
                   {"title", EmValue(alert.title)},
                   {"message", EmValue(alert.message)},
                   {"is_last_chance_warning", EmValue(alert.isLastChanceWarning)},
                   {"is_urgent", EmValue(alert.isUrgent)},
                   {"tracking_key", EmValue(alert.trackingKey)},
                   {"remaining_seconds", numberOrNull(alert.remainingSeconds)},
                   {"command_id", textOrNull(alert.commandId)},
                   {"notification_authorization",
                    EmValue(std::string(notificationAuthorizationText(banners_.authorization())))},
                   {"notification_alert_style", EmValue(banners_.alertStyleName())},
                   {"banner_outcome", EmValue(std::string(banner.logText()))},
                   {"banner_posted", EmValue(banner.kind() == BannerOutcome::Kind::posted)},
                   {"banner_error", banner.kind() == BannerOutcome::Kind::addFailed ? EmValue(banner.failure())
                                                                                    : EmValue(nullptr)},
                   {"popup_outcome", EmValue(std::string(popupOutcomeText(delivery.popupOutcome)))},
                   {"popup_is_error", EmValue(isError)},
                   {"fallback_surface", EmValue(std::string(popupShown ? "popup" : "none"))},
                   {"lock_overlay_requested", EmValue(delivery.lockOverlayRequested)},
                   {"surface", EmValue(delivery.surface)},
               });
    if (done) done(std::move(delivery));
}

}  // namespace norvale::agent
