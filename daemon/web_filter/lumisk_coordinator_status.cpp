// The coordinator's view of the machine: which browsers' managed policy force-installs the
// extension, and the daily status code that sums up the web filter over the last day.

#include <algorithm>
#include <chrono>

#include "norvale/contracts/lumisk_browser_policy.hpp"
#include "web_filter/lumisk_beacon_codes.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_browser_policy.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_diagnostic_records.hpp"
#include "web_filter/lumisk_host_probe.hpp"
#include "web_filter/lumisk_liveness.hpp"
#include "web_filter/lumisk_supervised_browsers.hpp"

namespace norvale::daemon {

std::string LumiskCoordinator::readManagedPreferences(const std::filesystem::path& folder) {
    return contracts::LumiskBrowserPolicy::forcedEntryInFolder(folder);
}

void LumiskCoordinator::observeBrowserPolicy() {
    for (const std::string_view browser : LumiskManagedPolicy::observedBrowsers) {
        std::string entry = LumiskManagedPolicy::forcedEntry(browser, dependencies_.managedPreferencesReader);
        const bool forced = !entry.empty();
        std::optional<bool> wasForced;
        {
            std::lock_guard lock(stateMutex_);
            const auto last = lastBrowserPolicyEntry_.find(browser);
            if (last != lastBrowserPolicyEntry_.end()) {
                if (last->second == entry) continue;
                wasForced = !last->second.empty();
            }
            lastBrowserPolicyEntry_[std::string(browser)] = entry;
        }
        // The first observation after a start only sets the baseline: a beacon marks a change.
        if (wasForced && *wasForced != forced && dependencies_.beacons != nullptr) {
            dependencies_.beacons->send(LumiskBeacons::browserPolicy(browser, forced));
        }
        dependencies_.diagnostics->write(
            LumiskDiagnosticEvent::browserPolicy,
            LumiskBrowserPolicyRecord{.browser = std::string(browser), .forced = forced, .forcelistEntry = entry});
    }
}

void LumiskCoordinator::recordUnsupervisedBlock(contracts::Timestamp at) {
    std::lock_guard lock(stateMutex_);
    recentBlocks_.push_back(at);
}

std::vector<contracts::Timestamp> LumiskCoordinator::recentBlocks() const {
    std::lock_guard lock(stateMutex_);
    return recentBlocks_;
}

std::string LumiskCoordinator::dailyStatusCode(contracts::Timestamp now,
                                               const std::function<std::string(std::string_view)>& installed) {
    const contracts::Timestamp since = now - std::chrono::seconds(86400);
    const std::set<std::string> beating =
        dependencies_.livenessStore != nullptr ? dependencies_.livenessStore->browsersBeating(since)
                                               : std::set<std::string>{};
    std::int64_t blocks = 0;
    {
        std::lock_guard lock(stateMutex_);
        std::erase_if(recentBlocks_, [since](contracts::Timestamp at) { return at < since; });
        blocks = static_cast<std::int64_t>(recentBlocks_.size());
    }

    std::vector<LumiskBeacons::BrowserStatus> statuses;
    for (const SupervisedBrowser& row : LumiskSupervisedBrowsers::table()) {
        std::string policy = "n";
        if (!LumiskManagedPolicy::folders(row.name).empty()) {
            const bool forced =
                !LumiskManagedPolicy::forcedEntry(row.name, dependencies_.managedPreferencesReader).empty();
            // A forced extension counts only when its native host could start and reach us.
            const bool hostHealthy = dependencies_.hostProbe == nullptr || dependencies_.hostProbe->isHealthy(row.name);
            policy = forced && hostHealthy ? "1" : "0";
        }
        statuses.push_back(LumiskBeacons::BrowserStatus{
            .letter = std::string(row.codeLetter),
            .installed = installed ? installed(row.name) : "0",
            .policy = std::move(policy),
            .seenInLastDay = beating.contains(std::string(row.name)),
        });
    }
    return LumiskBeacons::dailyStatus(statuses, blocks);
}

}  // namespace norvale::daemon
