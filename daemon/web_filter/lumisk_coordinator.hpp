#pragma once
// The daemon's one web-filter coordinator. What a child's browser extensions report reaches it
// through the orchestrator: visited hosts and activity pools become synthetic process starts of
// the policy engine and verdicts for the extension, hosts no longer reported become process stops,
// and verdict results become diagnostic records.
//
// Two locks, never held while waiting for each other's holder:
// - the visit lock (first come, first served) is held for a whole visit batch, activity report or
//   silence pass, engine and diagnostic calls included, so those run one at a time in arrival
//   order and each sees what the one before it left;
// - the state mutex guards the little state read outside the visit lock and is never held during a
//   call into another component.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion_notification_publisher.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "monitoring/orchestrator_collaborators.hpp"
#include "monitoring/process_endings.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"
#include "policy_host/policy_core_event_submitting.hpp"
#include "policy_host/policy_core_processing_result.hpp"
#include "settings/monitoring_options.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "web_filter/first_come_lock.hpp"
#include "web_filter/safari_extension_record.hpp"
#include "web_filter/web_visit_observation_recording.hpp"
#include "web_filter/web_visit_report_tracker.hpp"

namespace norvale::daemon {

class BrowserProcessTreeReading;
struct BrowserProcessGroup;
class LumiskBeaconSink;
class LumiskHostProbe;
class LumiskLivenessStore;
class SafariExtensionRecordStore;

class LumiskCoordinator final : public LumiskCoordinating {
public:
    // Maps a managed policy folder to the pinned force-install entry it carries, or the empty text.
    using ManagedPreferencesReader = std::function<std::string(const std::filesystem::path& folder)>;

    // The default reader: the folder's JSON policy files as the browsers read them.
    static std::string readManagedPreferences(const std::filesystem::path& folder);

    // The collaborators, given once. Everything pointed to must outlive the coordinator.
    struct Dependencies {
        PolicyCoreEventSubmitting* policyCoreHost = nullptr;          // required
        MonitorDiagnostics* diagnostics = nullptr;                    // required
        ProcessEndings* endings = nullptr;                            // required: closes the browsers
        CompanionNotificationPublisher* notificationPublisher = nullptr;  // required
        LumiskLivenessStore* livenessStore = nullptr;                 // none: no beat is recorded
        WebVisitObservationRecording* observationStore = nullptr;     // none: no observation is recorded
        const LumiskHostProbe* hostProbe = nullptr;                   // none: no native host is checked
        MonitoringOptions options{};
        ManagedPreferencesReader managedPreferencesReader = readManagedPreferences;
        LumiskBeaconSink* beacons = nullptr;                          // none: no beacon is sent
        const SafariExtensionRecordStore* extensionRecords = nullptr;  // the service host always passes one
        const platform::WallClock* wallClock = nullptr;               // null: the system clock
        platform::LogSink* logSink = nullptr;  // null: the default sink
        const BrowserProcessTreeReading* processTree = nullptr;       // null: the machine's /proc
    };

    // A verdict made from the engine's actions, before it gets its decision id.
    struct Verdict {
        contracts::CompanionWebVerdict verdict{};
        bool isSoftBlock = false;
    };

    // The action words of a verdict.
    static constexpr std::string_view allowAction = "allow";
    static constexpr std::string_view warnAction = "warn";
    static constexpr std::string_view softBlockAction = "soft_block";

    // Stores the dependencies; reads and writes nothing.
    explicit LumiskCoordinator(Dependencies dependencies);

    LumiskCoordinator(const LumiskCoordinator&) = delete;
    LumiskCoordinator& operator=(const LumiskCoordinator&) = delete;

    // A host or browser name as the web filter keys it: trimmed of white space and line breaks,
    // then lower-cased.
    static std::string normalizedName(std::string_view name);

    // The synthetic process id of the child's visits to `host`: 0x40000000 plus the low 30 bits of
    // the 32-bit FNV-1a hash of subject, "|" and the normalised host.
    static std::int64_t syntheticProcessId(std::string_view subjectPlatformId, std::string_view host);

    // The verdict for `host` from the engine's actions: a "web_soft_block" (any letter case) beats
    // a "web_warn"; with neither, "allow" on "web:domain:<host>".
    static Verdict verdict(std::string_view host, const std::vector<PolicyCoreActionRequest>& actions);

    // LumiskCoordinating.
    std::vector<contracts::CompanionWebVerdict> handleWebVisits(
        std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
        const std::vector<contracts::CompanionWebVisit>& visits, contracts::Timestamp observedUtc,
        bool poolReport) override;
    std::vector<contracts::CompanionWebVerdict> handleWebActivity(
        std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
        const std::vector<contracts::CompanionWebVisit>& pools, const std::optional<std::string>& browser,
        contracts::Timestamp observedUtc) override;
    void handleWebVerdictResult(std::string_view subjectPlatformId, const contracts::CompanionWebVerdictResult& result,
                                contracts::Timestamp receivedAtUtc) override;
    void handleLumiskLiveness(std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
                              const contracts::CompanionLumiskLiveness& liveness,
                              contracts::Timestamp receivedAtUtc) override;
    void probeFullDiskAccessDuringSetup(contracts::Timestamp at) override;
    void observeBrowserPolicy() override;
    void stopSilentWebVisits(contracts::Timestamp at) override;
    void enforceSupervision(const std::set<std::string>& childSubjects, const std::vector<BrowserProcess>& processes,
                            contracts::Timestamp observedUtc) override;

    // The beacon code that sums up the web filter over the last day; `installed` maps a browser
    // name to its install string. Drops the blocks older than a day.
    std::string dailyStatusCode(contracts::Timestamp now, const std::function<std::string(std::string_view)>& installed);

    // ---- Safari's extension settings and full-disk access (lumisk_coordinator_safari.cpp) ----
    using ReenableResult = SafariReenableResult;
    // Switches the child's Safari extension back on when it is not fully on; writes one
    // "lumisk_reenable" event and sends one "v-lk-re-" beacon per attempt for Safari. `trigger` only
    // travels into the event; `observedUtc` is the repair's time.
    ReenableResult reenableSafariExtension(std::string_view uid, std::string_view browser, std::string_view trigger,
                                           contracts::Timestamp observedUtc);
    // Records whether the daemon has full-disk access: the first answer and every change write an
    // event, and a change also sends "v-lk-fda-1" or "v-lk-fda-0"; every answer rewrites the access
    // status file with the time it was checked.
    void noteFullDiskAccess(bool granted, std::string_view observedBy);

    // Keeps `at` as the first block of an unsupervised-browser episode, for the daily status.
    void recordUnsupervisedBlock(contracts::Timestamp at);
    // The times of the first block of each unsupervised-browser episode still kept.
    std::vector<contracts::Timestamp> recentBlocks() const;

    // When the first sweep reached the supervision check; none before.
    std::optional<contracts::Timestamp> firstSupervisionSweepAtUtc() const;

    // The visit lock's state, for tests and the benchmark.
    bool visitOperationBusy() const { return visitLock_.busy(); }
    std::size_t visitOperationWaiters() const { return visitLock_.waiting(); }
    std::size_t openVisitCount() const;

private:
    // The body of both visit operations, run with the visit lock held.
    std::vector<contracts::CompanionWebVerdict> handleWebVisitsLocked(
        std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
        const std::vector<contracts::CompanionWebVisit>& visits, contracts::Timestamp observedUtc, bool poolReport,
        std::string_view fallbackBrowser);
    // Reports each taken visit stopped, in order; a refused stop puts its entries back.
    void stopWebVisits(const std::vector<WebVisitReportTracker::RemovedWebVisit>& removed, std::string_view reason);
    ReenableResult rewriteRecord(std::string_view uid, std::string_view browser, contracts::Timestamp now);

    // Supervision: one group's judgement and its two actions.
    void superviseGroup(const BrowserProcessGroup& group, contracts::Timestamp observedUtc, double graceWindow);
    void blockGroup(const BrowserProcessGroup& group, bool extensionOff, bool unsupervised,
                    std::optional<double> secondsSinceLastBeat, contracts::Timestamp observedUtc, double graceWindow);
    void reportUnavailableHost(const BrowserProcessGroup& group, std::optional<double> secondsSinceLastBeat,
                               contracts::Timestamp observedUtc);

    const Dependencies dependencies_;
    const platform::Logger logger_;

    // Held for every operation on the open-visit state below.
    mutable FirstComeLock visitLock_;
    WebVisitReportTracker webVisitReports_;
    std::map<std::string, contracts::Timestamp> lastWebActivityBySubjectAndBrowser_;  // "subject|browser"
    std::map<std::string, std::string> lastPoolVerdict_;                             // "subject|host"

    // Guards the state that operations outside the visit lock keep; never held across a call into
    // another component.
    mutable std::mutex stateMutex_;
    std::optional<bool> lastFullDiskAccess_;                       // the answer last noted
    std::optional<contracts::Timestamp> setupProbeStartedAtUtc_;    // the first setup probe
    std::vector<contracts::Timestamp> recentBlocks_;              // first block of each episode
    // Supervision of running browsers; touched by the sweep only.
    std::optional<contracts::Timestamp> firstSweepAtUtc_;
    std::set<std::string> unsupervisedEpisodes_;  // "uid|browser" whose episode was reported
    std::map<std::string, std::string, std::less<>> lastBrowserPolicyEntry_;  // browser to its last forced entry
};

}  // namespace norvale::daemon
