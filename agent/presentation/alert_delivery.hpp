#pragma once
// What became of one alert: the banner's outcome, the popup's and whether the lock overlay was asked for.

#include <string>

#include "desktop/banner_posting.hpp"
#include "presentation/alert_popup_presenting.hpp"

namespace norvale::agent {

struct AlertDelivery {
    BannerOutcome bannerOutcome = BannerOutcome::notAuthorized();
    PopupOutcome popupOutcome = PopupOutcome::notNeeded;
    bool lockOverlayRequested = false;
    // "banner", "popup", "none", "lock_overlay" or "banner_and_lock_overlay".
    std::string surface{};

    bool operator==(const AlertDelivery&) const = default;
};

}  // namespace norvale::agent
