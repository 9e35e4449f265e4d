// The coordinator's check, on every process sweep, that each browser a child runs is supervised by
// the web-filter extension: a browser whose armed extension fell silent (or, for Safari, whose
// extension record is off) is closed, the child told once per episode, and the episode reported;
// a browser whose native host cannot start is only reported, once per episode.
//
// Sweeps come one at a time from the orchestrator. The state mutex is held only to read or change
// the supervision state, never across a call into the liveness store, the probe, the endings, the
// notices or the diagnostic log. A browser's processes are closed by endings started here and
// carried beside the sweep, which never waits for them.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/monitoring_bounds.hpp"
#include "web_filter/browser_process_grouping.hpp"
#include "web_filter/lumisk_beacon_codes.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_diagnostic_records.hpp"
#include "web_filter/lumisk_host_probe.hpp"
#include "web_filter/lumisk_liveness.hpp"
#include "web_filter/safari_extension_record.hpp"
#include "web_filter/safari_extension_record_store.hpp"
#include "web_filter/lumisk_supervised_browsers.hpp"
#include "web_filter/lumisk_supervision_rules.hpp"

namespace norvale::daemon {
namespace {

constexpr std::string_view blockReason = "blocked_lumisk_unsupervised";
constexpr std::string_view sweepObserver = "sweep";
constexpr std::string_view safari = "safari";

std::string trackingKey(std::string_view browser) { return "lumisk:" + std::string(browser); }

}  // namespace

std::optional<contracts::Timestamp> LumiskCoordinator::firstSupervisionSweepAtUtc() const {
    std::lock_guard lock(stateMutex_);
    return firstSweepAtUtc_;
}

void LumiskCoordinator::enforceSupervision(const std::set<std::string>& childSubjects,
                                           const std::vector<BrowserProcess>& processes,
                                           contracts::Timestamp observedUtc) {
    if (const SafariExtensionRecordStore* records = dependencies_.extensionRecords) {
        noteFullDiskAccess(records->hasFullDiskAccess(), sweepObserver);
    }
    // Off means off: no judgement, no report, and the first sweep is not even remembered.
    if (!dependencies_.options.enableLumiskUnsupervisedBlock) return;

    const double graceWindow =
        static_cast<double>(MonitoringBounds::lumiskLivenessGraceSeconds(dependencies_.options));
    {
        std::lock_guard lock(stateMutex_);
        if (!firstSweepAtUtc_) firstSweepAtUtc_ = observedUtc;
        // Extensions get one grace window after the daemon starts watching to send a first beat.
        if (!LumiskSupervisionRules::hasBeenListeningLongEnough(*firstSweepAtUtc_, observedUtc, graceWindow)) return;
    }

    const ProcBrowserProcessTree machineTree;
    const BrowserProcessTreeReading& tree =
        dependencies_.processTree != nullptr ? *dependencies_.processTree : machineTree;
    const std::vector<BrowserProcessGroup> groups = groupBrowserProcesses(processes, tree);

    {
        // An episode ends once its user runs no process of that browser.
        std::set<std::string> running;
        for (const BrowserProcessGroup& group : groups) running.insert(group.key());
        std::lock_guard lock(stateMutex_);
        std::erase_if(unsupervisedEpisodes_, [&running](const std::string& key) { return !running.contains(key); });
    }

    for (const BrowserProcessGroup& group : groups) {
        if (!childSubjects.contains(group.uid)) continue;
        superviseGroup(group, observedUtc, graceWindow);
    }
}

void LumiskCoordinator::superviseGroup(const BrowserProcessGroup& group, contracts::Timestamp observedUtc,
                                       double graceWindow) {
    LumiskLivenessStatus status = LumiskLivenessStatus::neverArmed;
    if (const LumiskLivenessStore* store = dependencies_.livenessStore) {
        status = store->status(group.uid, group.browser, graceWindow);
    }
    const bool hostHealthy = dependencies_.hostProbe == nullptr || dependencies_.hostProbe->isHealthy(group.browser);

    std::vector<std::optional<contracts::Timestamp>> creationTimes;
    creationTimes.reserve(group.snapshots.size());
    for (const ProcessSnapshot& snapshot : group.snapshots) creationTimes.push_back(snapshot.creationUtc);
    const LumiskSupervisionOutcome outcome =
        LumiskSupervisionRules::evaluate(status, creationTimes, observedUtc, graceWindow, hostHealthy);

    std::optional<double> secondsSinceLastBeat;
    if (const LumiskLivenessStore* store = dependencies_.livenessStore) {
        secondsSinceLastBeat = store->secondsSinceLastBeat(group.uid, group.browser);
    }

    bool extensionOff = false;
    if (const SafariExtensionRecordStore* records = dependencies_.extensionRecords;
        records != nullptr && group.browser == safari) {
        noteFullDiskAccess(records->hasFullDiskAccess(), sweepObserver);
        const SafariExtensionRecordRead read = records->read(group.uid);
        switch (read.kind) {
            case SafariExtensionRecordRead::Kind::data:
                extensionOff =
                    !SafariExtensionRecord::state(read.text, dependencies_.options.lumiskSafariExtensionBundleId)
                         .isFullyOn();
                break;
            case SafariExtensionRecordRead::Kind::missing: extensionOff = true; break;
            // Without a readable record only the extension's liveness decides.
            case SafariExtensionRecordRead::Kind::noFullDiskAccess:
            case SafariExtensionRecordRead::Kind::failed: break;
        }
    }

    const bool unsupervised = LumiskSupervisionRules::shouldBlock(outcome);
    if (extensionOff || unsupervised) {
        blockGroup(group, extensionOff, unsupervised, secondsSinceLastBeat, observedUtc, graceWindow);
    } else if (outcome == LumiskSupervisionOutcome::hostUnavailable) {
        reportUnavailableHost(group, secondsSinceLastBeat, observedUtc);
    }
}

void LumiskCoordinator::blockGroup(const BrowserProcessGroup& group, bool extensionOff, bool unsupervised,
                                   std::optional<double> secondsSinceLastBeat, contracts::Timestamp observedUtc,
                                   double graceWindow) {
    std::vector<std::int64_t> processIds;
    processIds.reserve(group.snapshots.size());
    for (const ProcessSnapshot& snapshot : group.snapshots) processIds.push_back(snapshot.processId);
    std::ranges::sort(processIds);
    processIds.erase(std::unique(processIds.begin(), processIds.end()), processIds.end());

    const std::string key = trackingKey(group.browser);
    bool firstOfEpisode = false;
    {
        std::lock_guard lock(stateMutex_);
        firstOfEpisode = unsupervisedEpisodes_.insert(group.key()).second;
    }

    // Every blocked sweep closes the browser again; a refused or failed termination is the
    // enforcer's to record and does not spare the other processes. A process being ended already
    // is left to its ending.
    for (const std::int64_t processId : processIds) {
        (void)dependencies_.endings->start(
            {.processId = processId, .appName = key, .userSid = group.uid, .reason = std::string(blockReason)});
    }
    const ReenableResult reenableResult =
        reenableSafariExtension(group.uid, group.browser, extensionOff ? "record_off" : "silent", observedUtc);
    if (!firstOfEpisode) return;

    const std::string displayName = LumiskSupervisedBrowsers::displayName(group.browser);
    if (reenableResult == ReenableResult::reenabled) {
        dependencies_.notificationPublisher->publishLumiskRestored(group.uid, displayName, key);
    } else {
        dependencies_.notificationPublisher->publishLumiskOff(group.uid, displayName, key);
    }
    if (dependencies_.beacons != nullptr) dependencies_.beacons->send(LumiskBeacons::unsupervisedBlock(group.browser));
    recordUnsupervisedBlock(observedUtc);
    dependencies_.diagnostics->write(LumiskDiagnosticEvent::unsupervisedBlock,
                                     LumiskUnsupervisedBlockRecord{
                                         .subjectPlatformId = group.uid,
                                         .browser = group.browser,
                                         .trackingKey = key,
                                         .reasonCode = std::string(blockReason),
                                         .outcome = unsupervised ? "Unsupervised" : "ExtensionOff",
                                         .processIds = processIds,
                                         .secondsSinceLastBeat = {secondsSinceLastBeat},
                                         .graceSeconds = static_cast<std::int64_t>(graceWindow),
                                         .occurredAtUtc = observedUtc,
                                     });
}

void LumiskCoordinator::reportUnavailableHost(const BrowserProcessGroup& group,
                                              std::optional<double> secondsSinceLastBeat,
                                              contracts::Timestamp observedUtc) {
    {
        std::lock_guard lock(stateMutex_);
        if (!unsupervisedEpisodes_.insert(group.key()).second) return;
    }
    if (dependencies_.beacons != nullptr) dependencies_.beacons->send(LumiskBeacons::hostUnavailable(group.browser));
    dependencies_.diagnostics->write(LumiskDiagnosticEvent::hostUnavailable,
                                     LumiskHostUnavailableRecord{
                                         .subjectPlatformId = group.uid,
                                         .browser = group.browser,
                                         .secondsSinceLastBeat = {secondsSinceLastBeat},
                                         .occurredAtUtc = observedUtc,
                                     });
}

}  // namespace norvale::daemon
