#pragma once
// The parent's web-monitoring picks and the service's own levels, as the safeguards file keeps them:
// "childWebMonitoring" (uid to level, written by the app, entries removed here once the service
// took them) and "serverWebMonitoring" (uid to level, the service's view from the last bundle).
// Also the reading of those service levels out of a policy bundle.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/sync/safeguards_file.hpp"
#include "norvale/platform/login_defs.hpp"

namespace norvale::daemon {

using WebMonitoringLevels = std::map<std::string, std::string>;  // child uid -> "off", "sites", ...

class WebMonitoringPickStore {
public:
    virtual ~WebMonitoringPickStore() = default;

    // Every pick, uid to level; empty when there are none.
    virtual std::expected<WebMonitoringLevels, SafeguardsFileError> loadPicks() const = 0;
    // Removes the picks of `uids` (those not there are ignored).
    virtual std::expected<void, SafeguardsFileError> forget(const std::vector<std::string>& uids) const = 0;
    // Keeps the service's levels. A store that keeps none does nothing.
    virtual std::expected<void, SafeguardsFileError> saveServerLevels(const WebMonitoringLevels&) const { return {}; }
};

// The picks in the safeguards file at `path`, read anew by every call; every change is a rewrite
// through SafeguardsFile (other keys kept, owner and mode kept, never created).
class SafeguardsFileWebMonitoringPickStore final : public WebMonitoringPickStore {
public:
    static constexpr std::string_view key = "childWebMonitoring";
    static constexpr std::string_view serverLevelsKey = "serverWebMonitoring";

    explicit SafeguardsFileWebMonitoringPickStore(std::string path,
                                                  const SafeguardsFileAccess& access = SafeguardsFileAccess::live());

    // Fails on a file that cannot be read or is no JSON object, and with "<path> has a
    // childWebMonitoring value that is not a map of strings".
    std::expected<WebMonitoringLevels, SafeguardsFileError> loadPicks() const override;
    // Removes the uids and the key itself once no pick is left (a malformed value goes too). The
    // file is rewritten even when nothing was removed.
    std::expected<void, SafeguardsFileError> forget(const std::vector<std::string>& uids) const override;
    // Writes "serverWebMonitoring" (an empty map as an empty object) unless it already holds exactly
    // these levels; then the file is left untouched.
    std::expected<void, SafeguardsFileError> saveServerLevels(const WebMonitoringLevels& levels) const override;

    const std::string& path() const { return file_.path(); }

    static SafeguardsFileError malformedPicks(const std::string& path);

private:
    SafeguardsFile file_;
};

namespace ServerWebMonitoringLevels {
// The service's level of every child the bundle's "child_bindings" bind: "off" when any
// "child_policies" object whose trimmed "user_sid" text equals the uid exactly has a
// "web_monitoring" text that is "off" trimmed and lower-cased, else "sites". Never fails.
WebMonitoringLevels parse(const nlohmann::json& bundle, std::uint32_t firstUid = platform::firstPersonUid());
}  // namespace ServerWebMonitoringLevels

}  // namespace norvale::daemon
