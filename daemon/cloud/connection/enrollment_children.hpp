#pragma once
// What the enrollment tells the service of this machine's children beside the settings: the
// accounts watched now, and the parent's web-monitoring picks still waiting for them. Implemented
// over the watched accounts and the pick store by the sync side (cloud/sync/), which also settles
// the picks the service took.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::daemon {

class EnrollmentChildren {
public:
    // Child uid -> web-monitoring level ("off", "sites", ...).
    using Picks = std::map<std::string, std::string>;

    virtual ~EnrollmentChildren() = default;

    // The uids of the watched accounts, in order; none when no watched set is known (the settings'
    // children are sent then).
    virtual std::optional<std::vector<std::string>> watchedUids() const = 0;
    // The picks waiting for the children `uids`; none when no pick is left or the picks cannot be
    // read (they wait for the next upload).
    virtual std::optional<Picks> waitingPicks(const std::vector<std::string>& uids) const = 0;
    // The service took an enrollment that carried `picks`, answering `statusCode`.
    virtual void picksAccepted(const Picks& picks, std::string_view route, long statusCode) = 0;
};

}  // namespace norvale::daemon
