// Web visits, web activity and the end of visits: everything that reads or changes the open-visit
// state, each operation under the visit lock from start to end.

#include <chrono>
#include <mutex>

#include "norvale/platform/free_memory.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "policy_host/policy_core_coding.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_diagnostic_records.hpp"
#include "web_filter/lumisk_supervised_browsers.hpp"

namespace norvale::daemon {
namespace {

constexpr std::string_view syntheticProcessName = "lumisk";
constexpr std::string_view visitSource = "web_visit";
constexpr std::string_view activitySource = "web_activity";
constexpr std::string_view expirySource = "web_visit_expired";
constexpr std::string_view safariBrowserName = "safari";
// The reason of the visits a child's visit ends when it has too many open.
constexpr std::string_view evictionReason = "evicted";
// So many visits ending at once are a burst worth giving memory back for.
constexpr std::size_t trimAfterEndedVisits = 64;

// A visit reported this soon after its browser's activity report belongs to the browsing that
// report described, so the engine keeps the child's other web sessions open.
constexpr std::chrono::seconds recentActivityWindow{60};

// Activity times are kept only for the browsers whose extension can report (and for a report that
// names none), so a caller cannot grow the table with made-up names.
bool keepsActivityTime(std::string_view browser) {
    if (browser.empty()) return true;
    for (const std::string_view known : LumiskSupervisedBrowsers::reportingBrowsers) {
        if (browser == known) return true;
    }
    return false;
}

std::string joined(std::string_view first, std::string_view second) {
    std::string key;
    key.reserve(first.size() + 1 + second.size());
    key.append(first).append("|").append(second);
    return key;
}

}  // namespace

std::size_t LumiskCoordinator::openVisitCount() const {
    std::lock_guard visits(visitLock_);
    return webVisitReports_.size();
}

std::vector<contracts::CompanionWebVerdict> LumiskCoordinator::handleWebActivity(
    std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
    const std::vector<contracts::CompanionWebVisit>& pools, const std::optional<std::string>& browser,
    contracts::Timestamp observedUtc) {
    std::lock_guard visits(visitLock_);
    if (subjectPlatformId.empty()) return {};

    std::string_view reported;
    if (browser) {
        reported = *browser;
    } else if (!pools.empty()) {
        reported = pools.front().browser;
    }
    const std::string browserName = normalizedName(reported);

    // Only children's reports of a browser we know are remembered, so the table stays as small as
    // the family.
    if (childSubjects.contains(std::string(subjectPlatformId)) && keepsActivityTime(browserName)) {
        lastWebActivityBySubjectAndBrowser_[joined(subjectPlatformId, browserName)] = observedUtc;
    }

    std::vector<contracts::CompanionWebVerdict> verdicts;
    std::set<std::string> inUseHosts;
    if (!pools.empty()) {
        verdicts = handleWebVisitsLocked(subjectPlatformId, childSubjects, pools, observedUtc, true, browserName);
        for (const contracts::CompanionWebVisit& pool : pools) {
            std::string host = normalizedName(pool.host);
            if (!host.empty()) inUseHosts.insert(std::move(host));
        }
    }

    const auto absent =
        webVisitReports_.takeAbsentEntries(subjectPlatformId, browserName, inUseHosts, observedUtc);
    stopWebVisits(absent, "absent_from_web_activity");
    return verdicts;
}

std::vector<contracts::CompanionWebVerdict> LumiskCoordinator::handleWebVisits(
    std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
    const std::vector<contracts::CompanionWebVisit>& visits, contracts::Timestamp observedUtc, bool poolReport) {
    std::lock_guard lock(visitLock_);
    return handleWebVisitsLocked(subjectPlatformId, childSubjects, visits, observedUtc, poolReport, "");
}

std::vector<contracts::CompanionWebVerdict> LumiskCoordinator::handleWebVisitsLocked(
    std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
    const std::vector<contracts::CompanionWebVisit>& visits, contracts::Timestamp observedUtc, bool poolReport,
    std::string_view fallbackBrowser) {
    const std::string subject(subjectPlatformId);
    if (subject.empty() || visits.empty() || !childSubjects.contains(subject)) return {};

    std::vector<contracts::CompanionWebVerdict> verdicts;
    for (const contracts::CompanionWebVisit& visit : visits) {
        const std::string host = normalizedName(visit.host);
        if (host.empty()) continue;
        const contracts::Timestamp eventTime = visit.occurredAtUtc.value_or(observedUtc);
        const std::string browser = normalizedName(visit.browser.empty() ? fallbackBrowser : visit.browser);

        std::optional<bool> keepOtherWebSessions;
        if (poolReport) {
            keepOtherWebSessions = true;
        } else {
            auto lastActivity = lastWebActivityBySubjectAndBrowser_.find(joined(subject, browser));
            // A browser whose extension names none in its activity reports counts as that unnamed
            // browser; Safari sends no activity at all, so it never borrows another's.
            if (lastActivity == lastWebActivityBySubjectAndBrowser_.end() && browser != safariBrowserName) {
                lastActivity = lastWebActivityBySubjectAndBrowser_.find(joined(subject, ""));
            }
            if (lastActivity != lastWebActivityBySubjectAndBrowser_.end() &&
                observedUtc - lastActivity->second < recentActivityWindow) {
                keepOtherWebSessions = true;
            }
        }

        const std::int64_t processId = syntheticProcessId(subject, host);
        const PolicyCoreProcessStartedPayload payload{
            .platform = std::string(PolicyCorePlatform::macOS),
            .subjectPlatformId = subject,
            .processId = processId,
            .processStartedAtUtc = eventTime,
            .rawProcessName = std::string(syntheticProcessName),
            .pathPresent = false,
            .isTrustedLocation = true,
            .isOsComponent = false,
            .webDomain = host,
            .keepOtherWebSessions = keepOtherWebSessions,
        };
        auto result = dependencies_.policyCoreHost->submitProcessStarted(visitSource, eventTime, payload);
        if (!result) {
            // Hosts are private to the child: kept out of the system log unless debugging.
            logger_.debug("web_visit submit failed for " + host + ": " + result.error().description());
            continue;
        }

        webVisitReports_.noteReported(subject, browser, host, processId, observedUtc);

        Verdict made = verdict(host, result->actions.value_or(std::vector<PolicyCoreActionRequest>{}));
        made.verdict.decisionId = platform::newRandomUuid();

        bool record = true;
        if (poolReport) {
            std::string& lastAction = lastPoolVerdict_[joined(subject, host)];
            // An empty remembered action stands for none: every verdict has an action word.
            record = lastAction != made.verdict.action;
            lastAction = made.verdict.action;
        }
        if (record) {
            dependencies_.diagnostics->write(LumiskDiagnosticEvent::webVisitDecision,
                                             WebVisitDecisionRecord{
                                                 .host = host,
                                                 .subjectPlatformId = subject,
                                                 .trackingKey = made.verdict.trackingKey,
                                                 .verdict = made.verdict.action,
                                                 .remainingSeconds = {made.verdict.remainingSeconds},
                                                 .reasonCode = {result->primaryReasonCode},
                                                 .decisionId = *made.verdict.decisionId,
                                                 .source = std::string(poolReport ? activitySource : visitSource),
                                             });
        }
        if (!poolReport && dependencies_.observationStore != nullptr) {
            dependencies_.observationStore->recordVisit(subject, host, visit.registrableDomain,
                                                        made.isSoftBlock || visit.blocked.value_or(false), eventTime);
        }
        verdicts.push_back(std::move(made.verdict));
    }
    // A child who names more hosts than anyone browses at once ends its own oldest visits.
    stopWebVisits(webVisitReports_.takeOverCapacity(subject), evictionReason);
    return verdicts;
}

void LumiskCoordinator::stopSilentWebVisits(contracts::Timestamp at) {
    std::size_t ended = 0;
    {
        std::lock_guard visits(visitLock_);
        const auto silent = webVisitReports_.takeExpiredEntries(at);
        ended = silent.size();
        stopWebVisits(silent, "silent");
    }
    // After a burst of visits has ended, what they took goes back to the system now rather than at
    // the next sweep, minutes away.
    if (ended >= trimAfterEndedVisits) platform::returnFreedMemory();
}

void LumiskCoordinator::stopWebVisits(const std::vector<WebVisitReportTracker::RemovedWebVisit>& removed,
                                      std::string_view reason) {
    for (const WebVisitReportTracker::RemovedWebVisit& visit : removed) {
        const ExpiredWebVisit& expired = visit.expired;
        const PolicyCoreProcessStoppedPayload payload{
            .platform = std::string(PolicyCorePlatform::macOS),
            .subjectPlatformId = expired.subjectPlatformId,
            .processId = expired.processId,
        };
        auto result = dependencies_.policyCoreHost->submitProcessStopped(expirySource, expired.stoppedAtUtc, payload);
        if (!result) {
            logger_.debug("web_visit_expired submit failed for " + expired.host + ": " +
                          result.error().description());
            // Back as it was, so a later report or silence pass ends it again.
            webVisitReports_.restoreIfAbsent(visit);
            continue;
        }
        lastPoolVerdict_.erase(joined(expired.subjectPlatformId, expired.host));
        dependencies_.diagnostics->write(LumiskDiagnosticEvent::webVisitExpired,
                                         WebVisitExpiredRecord{
                                             .host = expired.host,
                                             .subjectPlatformId = expired.subjectPlatformId,
                                             .lastReportedUtc = expired.lastReportedAtUtc,
                                             .stoppedAtUtc = expired.stoppedAtUtc,
                                             .reason = std::string(reason),
                                         });
    }
}

}  // namespace norvale::daemon
