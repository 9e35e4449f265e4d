#include "cloud/sync/watched_enrollment_children.hpp"

#include "cloud/sync/watched_account_set.hpp"
#include "cloud/sync/web_monitoring_pick_upload.hpp"

namespace norvale::daemon {

std::optional<std::vector<std::string>> WatchedEnrollmentChildren::watchedUids() const {
    if (watched_ == nullptr) return std::nullopt;
    return watched_->sortedUids();
}

std::optional<EnrollmentChildren::Picks> WatchedEnrollmentChildren::waitingPicks(
    const std::vector<std::string>& uids) const {
    if (picks_ == nullptr) return std::nullopt;
    // Picks that cannot be read are not sent; they wait for the next upload.
    auto loaded = picks_->loadPicks();
    if (!loaded) return std::nullopt;
    return WebMonitoringPickUpload::enrollmentChildWebMonitoring(*loaded, uids);
}

void WatchedEnrollmentChildren::picksAccepted(const Picks& picks, std::string_view route, long statusCode) {
    WebMonitoringPickUpload::forgetAcceptedPicks(picks_, diagnostics_, picks, route, statusCode);
}

}  // namespace norvale::daemon
