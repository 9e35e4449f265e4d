#include "desktop/banner_posting.hpp"

namespace norvale::agent {

std::string_view notificationAuthorizationText(NotificationAuthorization authorization) {
    switch (authorization) {
        case NotificationAuthorization::unknown: return "unknown";
        case NotificationAuthorization::notDetermined: return "not_determined";
        case NotificationAuthorization::authorized: return "authorized";
        case NotificationAuthorization::provisional: return "provisional";
        case NotificationAuthorization::denied: return "denied";
    }
    return "unknown";
}

std::string_view BannerOutcome::logText() const {
    switch (kind_) {
        case Kind::addFailed: return "add_failed";
        case Kind::posted: return "posted";
        case Kind::notAuthorized: return "not_authorized";
        case Kind::noAppBundle: return "no_app_bundle";
    }
    return "add_failed";
}

}  // namespace norvale::agent
