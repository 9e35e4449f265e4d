#pragma once
// Holds back the web hosts of a child whose parent switched web monitoring off. The service still
// gets the child's time accounting, but no web host that a domain rule of the child's policies
// does not allow. A filter exists only for such a child; it is built anew from the cached policy
// bundle for each upload.
//
// A web host appears in a report only through a tracking key of the form "web:domain:<host>"
// (exact prefix, letter case included); no other key (apps, groups, the screen, web categories) is
// ever held back.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/sync/remote_usage_document.hpp"
#include "cloud/sync/web_visit_observation_store.hpp"

namespace norvale::daemon {

class WebMonitoringFilter {
public:
    // The reason given for every host held back.
    static constexpr std::string_view withheldReason = "web_monitoring_off";

    // A filter when the first "child_policies" entry of the bundle whose "user_sid" is the subject
    // (trimmed, ignoring case) has "web_monitoring" "off" (trimmed, ignoring case), with the domain
    // rules of that entry's policies; none otherwise, and for no bundle or one that is not a JSON
    // object.
    static std::optional<WebMonitoringFilter> forSubject(std::string_view subjectPlatformId,
                                                         std::optional<std::string_view> bundle);

    // One rule per pair of a domain and whether its subdomains are allowed too; each domain is
    // trimmed and lower-cased, in the given order (an empty one is kept).
    explicit WebMonitoringFilter(const std::vector<std::pair<std::string, bool>>& rules);

    // True when `host` (trimmed, lower-cased) equals a rule's domain, or ends in "." and the domain
    // of a rule that allows subdomains. No "www" or leading dot is taken off either side.
    bool allowsHost(std::string_view host) const;

    // The host of a web-domain key: what follows "web:domain:" in the trimmed key, unchanged; none
    // for any other key.
    static std::optional<std::string_view> host(std::string_view trackingKey);

    // Removes from `report` every entry whose web-domain key names a host that is not allowed (from
    // the usage targets, the active foreground process, the active targets, the warnings, the
    // blocked targets and the remaining-time targets) and returns those hosts, lower-cased, once
    // each, in ascending order. Everything else in the report stays as it is.
    std::vector<std::string> filter(RemoteUsageSnapshotRequest& report) const;

    // A child's web visits split by the filter: the allowed ones in their order, and the hosts of
    // the others, lower-cased, once each, in ascending order.
    struct FilteredObservations {
        std::vector<PendingWebVisitObservation> kept;
        std::vector<std::string> withheld;

        bool operator==(const FilteredObservations&) const = default;
    };
    FilteredObservations filter(std::vector<PendingWebVisitObservation> observations) const;

    bool operator==(const WebMonitoringFilter&) const = default;

private:
    struct Rule {
        std::string value;  // the domain, trimmed and lower-cased
        bool includeSubdomains = false;

        bool operator==(const Rule&) const = default;
    };

    std::vector<Rule> rules_;
};

}  // namespace norvale::daemon
