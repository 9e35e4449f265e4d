#pragma once
// The children an enrollment names: the live watched accounts, and the web-monitoring picks still
// waiting for them in the pick store; picks the service took are forgotten and recorded.

#include "cloud/connection/enrollment_children.hpp"

namespace norvale::daemon {

class RemoteSyncDiagnosticsSink;
class WatchedAccountSet;
class WebMonitoringPickStore;

class WatchedEnrollmentChildren final : public EnrollmentChildren {
public:
    // Each may be null: no watched set names the settings' children; no pick store sends no pick.
    // All given must outlive this.
    WatchedEnrollmentChildren(const WatchedAccountSet* watched, const WebMonitoringPickStore* picks,
                              RemoteSyncDiagnosticsSink* diagnostics)
        : watched_(watched), picks_(picks), diagnostics_(diagnostics) {}

    std::optional<std::vector<std::string>> watchedUids() const override;
    std::optional<Picks> waitingPicks(const std::vector<std::string>& uids) const override;
    void picksAccepted(const Picks& picks, std::string_view route, long statusCode) override;

private:
    const WatchedAccountSet* const watched_;
    const WebMonitoringPickStore* const picks_;
    RemoteSyncDiagnosticsSink* const diagnostics_;
};

}  // namespace norvale::daemon
