#include "cloud/sync/web_monitoring_pick_store.hpp"

#include <algorithm>

#include "cloud/connection/loose_json_reading.hpp"
#include "cloud/sync/watched_account_set.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

using Json = SafeguardsFile::Json;

// `value` as a map of texts; none when it is no object or holds anything but texts.
std::optional<WebMonitoringLevels> levelsOf(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    WebMonitoringLevels levels;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_string()) return std::nullopt;
        levels.emplace(it.key(), it.value().get<std::string>());
    }
    return levels;
}

}  // namespace

SafeguardsFileWebMonitoringPickStore::SafeguardsFileWebMonitoringPickStore(std::string path,
                                                                           const SafeguardsFileAccess& access)
    : file_(std::move(path), access) {}

SafeguardsFileError SafeguardsFileWebMonitoringPickStore::malformedPicks(const std::string& path) {
    return {"malformed_picks", path + " has a childWebMonitoring value that is not a map of strings"};
}

std::expected<WebMonitoringLevels, SafeguardsFileError> SafeguardsFileWebMonitoringPickStore::loadPicks() const {
    auto object = file_.readObject();
    if (!object) return std::unexpected(std::move(object.error()));
    const auto found = object->find(key);
    if (found == object->end()) return WebMonitoringLevels{};
    auto picks = levelsOf(*found);
    if (!picks) return std::unexpected(malformedPicks(path()));
    return std::move(*picks);
}

std::expected<void, SafeguardsFileError> SafeguardsFileWebMonitoringPickStore::forget(
    const std::vector<std::string>& uids) const {
    auto written = file_.edit([&](Json& object) -> std::expected<bool, SafeguardsFileError> {
        const auto found = object.find(key);
        WebMonitoringLevels picks;
        if (found != object.end()) picks = levelsOf(*found).value_or(WebMonitoringLevels{});
        for (const auto& uid : uids) picks.erase(uid);
        if (picks.empty()) {
            object.erase(std::string(key));
        } else {
            object[std::string(key)] = picks;
        }
        return true;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

std::expected<void, SafeguardsFileError> SafeguardsFileWebMonitoringPickStore::saveServerLevels(
    const WebMonitoringLevels& levels) const {
    auto written = file_.edit([&](Json& object) -> std::expected<bool, SafeguardsFileError> {
        const auto found = object.find(serverLevelsKey);
        if (found != object.end() && levelsOf(*found) == levels) return false;
        object[std::string(serverLevelsKey)] = levels.empty() ? Json::object() : Json(levels);
        return true;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

WebMonitoringLevels ServerWebMonitoringLevels::parse(const Json& bundle, std::uint32_t firstUid) {
    const auto bindings = WatchedAccountBindings::parse(LooseJson::member(bundle, "child_bindings"), firstUid);
    std::vector<const Json*> policies;
    if (const Json* entries = LooseJson::array(bundle, "child_policies")) {
        for (const auto& entry : *entries) {
            if (entry.is_object()) policies.push_back(&entry);
        }
    }
    WebMonitoringLevels levels;
    for (const auto& uid : bindings.validUids) {
        // Every entry of the child counts, and the uid must match exactly: the service sends uids.
        const bool off = std::ranges::any_of(policies, [&](const Json* entry) {
            const std::string* sid = LooseJson::text(*entry, "user_sid");
            if (sid == nullptr || contracts::UnicodeText::trimmed(*sid) != uid) return false;
            const std::string* level = LooseJson::text(*entry, "web_monitoring");
            return level != nullptr && contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(*level)) == "off";
        });
        levels.emplace(uid, off ? "off" : "sites");
    }
    return levels;
}

}  // namespace norvale::daemon
