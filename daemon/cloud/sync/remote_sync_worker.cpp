#include "cloud/sync/remote_sync_worker.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/log_categories.hpp"
#include "diagnostics/monitor_diagnostics.hpp"

namespace norvale::daemon {
namespace {

using Result = RemoteSyncWorkerClient::Result<void>;

constexpr std::chrono::sys_days distantPastDay{std::chrono::year{1} / 1 / 1};
constexpr std::chrono::sys_days distantFutureDay{std::chrono::year{4001} / 1 / 1};

platform::WallTime distantFuture() { return platform::WallTime{distantFutureDay}; }

// `time` moved by `seconds` (either way), held between the distant past and the distant future so
// that no interval a setting can name overflows the clock.
platform::WallTime moved(platform::WallTime time, double seconds) {
    const double from = std::chrono::duration<double>(time.time_since_epoch()).count();
    const double lowest = std::chrono::duration<double>(RemoteSyncWorker::distantPast().time_since_epoch()).count();
    const double highest = std::chrono::duration<double>(distantFuture().time_since_epoch()).count();
    const double to = std::clamp(from + seconds, lowest, highest);
    return platform::WallTime{std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(to))};
}

bool reached(platform::WallTime now, platform::WallTime due) { return now >= due; }

RemoteSyncWorker::Dependencies checked(RemoteSyncWorker::Dependencies dependencies) {
    if (dependencies.client == nullptr || dependencies.clock == nullptr || dependencies.sleeper == nullptr) {
        std::fprintf(stderr, "RemoteSyncWorker: the client, the clock and the sleeper are required\n");
        std::abort();
    }
    return dependencies;
}

}  // namespace

platform::WallTime RemoteSyncWorker::distantPast() { return platform::WallTime{distantPastDay}; }

RemoteSyncWorker::RemoteSyncWorker(Dependencies dependencies)
    : dependencies_(checked(std::move(dependencies))),
      client_(*dependencies_.client),
      logger_(dependencies_.logSink != nullptr ? daemonLogger(LogCategory::remoteSync, *dependencies_.logSink)
                                               : daemonLogger(LogCategory::remoteSync)),
      vantorReportInterval_(static_cast<double>(std::max<std::int64_t>(
          dependencies_.options.vantorReportIntervalSeconds, static_cast<std::int64_t>(minVantorReportInterval)))) {
    schedule_.defaults = CadenceIntervals::fromOptions(dependencies_.options);
    schedule_.intervals = schedule_.defaults;
    for (platform::WallTime* date : {&schedule_.nextCheck, &schedule_.lastCheck, &schedule_.nextUsage,
                                     &schedule_.nextObservation, &schedule_.nextLocalAccount,
                                     &schedule_.nextVantorReport, &schedule_.nextHeartbeat}) {
        *date = distantPast();
    }
}

RemoteSyncWorker::~RemoteSyncWorker() {
    std::jthread task;
    {
        std::lock_guard lock(taskMutex_);
        task = std::move(task_);
    }
    // Leaving this scope asks the loop to stop and joins it.
}

RemoteSyncWorker::Seconds RemoteSyncWorker::tickPeriod() const {
    const CadenceIntervals& d = schedule_.defaults;  // fixed since construction
    return Seconds(std::min({d.check, d.usage, d.observe, maxTickPeriod}));
}

void RemoteSyncWorker::start() {
    if (!dependencies_.options.enabled) {
        logger_.info("Remote sync disabled; worker not started.");
        return;
    }
    std::lock_guard lock(taskMutex_);
    if (task_.joinable() && !task_.get_stop_token().stop_requested()) return;
    // Replacing a stopped loop waits for it, so two loops never run at once.
    task_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

bool RemoteSyncWorker::stop() {
    std::lock_guard lock(taskMutex_);
    if (!task_.joinable() || task_.get_stop_token().stop_requested()) return false;
    task_.request_stop();
    return true;
}

bool RemoteSyncWorker::isRunning() const {
    std::lock_guard lock(taskMutex_);
    return task_.joinable() && !task_.get_stop_token().stop_requested();
}

void RemoteSyncWorker::loop(std::stop_token stop) {
    const Seconds period = tickPeriod();
    runStartup(dependencies_.clock->now(), stop);
    // A stop that cuts a sleep short ends the loop: a tick after it could only abandon its requests.
    while (!stop.stop_requested() && dependencies_.sleeper->sleepFor(period, stop)) {
        tick(dependencies_.clock->now(), stop);
    }
}

void RemoteSyncWorker::usageUploaded(platform::WallTime at) {
    std::lock_guard lock(mutex_);
    schedule_.nextUsage = moved(at, schedule_.intervals.usage);
}

RemoteSyncWorker::Schedule RemoteSyncWorker::schedule() const {
    std::lock_guard lock(mutex_);
    return schedule_;
}

bool RemoteSyncWorker::runStep(std::string_view name, const std::function<Result()>& body, std::stop_token stop) {
    // A stopped worker abandons its steps; that is no failure to report.
    if (stop.stop_requested()) return false;
    const Result outcome = body();
    if (outcome) return true;
    if (!stop.stop_requested()) {
        logger_.error("Remote sync " + std::string(name) + " failed: " + message(outcome.error()));
    }
    return false;
}

bool RemoteSyncWorker::runSyncCheck(std::stop_token stop, bool awaitingDecisions) {
    RemoteSyncWorkerClient::SyncCheckFlags flags;
    const bool checked = runStep("sync_check", [&]() -> Result {
        auto answer = client_.checkSync(stop);
        if (!answer) return std::unexpected(answer.error());
        flags = *answer;
        return {};
    }, stop);
    if (!checked) return false;
    bool ok = true;
    if (flags.policyChanged || awaitingDecisions) {
        ok = runStep("policy", [&] { return client_.refreshPolicyBundle(stop); }, stop) && ok;
    }
    if (flags.commandsPending) ok = runStep("commands", [&] { return client_.pollPendingCommands(stop); }, stop) && ok;
    return ok;
}

void RemoteSyncWorker::flushVantorEvents(std::stop_token stop) {
    runStep("vantor_events", [&] { return client_.uploadVantorEvents(stop); }, stop);
}

bool RemoteSyncWorker::uploadLocalAccounts(std::string_view trigger, bool allowHeartbeat, platform::WallTime now,
                                           std::stop_token stop) {
    return runStep("local_accounts", [&]() -> Result {
        auto result = client_.uploadLocalAccounts(std::string(trigger), std::nullopt, allowHeartbeat, now, stop);
        if (!result) return std::unexpected(result.error());
        return {};
    }, stop);
}

bool RemoteSyncWorker::uploadUsage(std::stop_token stop) {
    return runStep("usage", [&] { return client_.uploadUsageAndStatus(stop); }, stop);
}

bool RemoteSyncWorker::uploadObservations(std::stop_token stop) {
    const bool web = runStep("web_observations", [&] { return client_.uploadWebObservations(stop); }, stop);
    const bool apps = runStep("observations", [&] { return client_.uploadObservations(stop); }, stop);
    return web && apps;
}

void RemoteSyncWorker::sendVantorReport(std::stop_token stop) {
    runStep("vantor_report", [&]() -> Result {
        auto sent = client_.uploadVantorReport(dependencies_.vantorReport(), stop);
        if (!sent) return std::unexpected(sent.error());
        return {};
    }, stop);
}

void RemoteSyncWorker::runStartup(platform::WallTime now, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        Schedule& s = schedule_;
        s.nextCheck = now;
        s.nextUsage = now;
        s.nextObservation = moved(now, s.intervals.observe);
        s.nextLocalAccount = moved(now, s.intervals.accounts);
        s.nextVantorReport = moved(now, vantorReportInterval_);
        s.nextHeartbeat = moved(now, s.intervals.idle);
    }
    uploadLocalAccounts("startup", true, now, stop);
    runStep("policy", [&] { return client_.refreshPolicyBundle(stop); }, stop);
    {
        std::lock_guard lock(mutex_);
        schedule_.lastCheck = now;
    }
    uploadUsage(stop);
    flushVantorEvents(stop);
    runStep("commands", [&] { return client_.pollPendingCommands(stop); }, stop);
    if (dependencies_.vantorReport) sendVantorReport(stop);
}

RemoteSyncWorker::Schedule::Cadence RemoteSyncWorker::cadence(bool answerWindowOpen, bool inPairingWindow) const {
    // Asked exactly once per tick: each call clears the orchestrator's mark of activity.
    const std::optional<bool> active = dependencies_.childActive ? dependencies_.childActive() : std::nullopt;
    if (!active) return {true, "activity_unknown"};
    if (*active) return {true, "child_active"};
    if (answerWindowOpen) return {true, "answer_window"};
    if (inPairingWindow) return {true, "pairing_window"};
    return {false, "no_child_active"};
}

void RemoteSyncWorker::applyCadence(bool inPairingWindow) {
    const CadenceIntervals& defaults = schedule_.defaults;  // fixed since construction
    // Right after pairing the device keeps the built-in intervals, whatever tier the service names.
    const CadenceIntervals target = inPairingWindow ? defaults : client_.cadenceTier().applied(defaults);
    std::lock_guard lock(mutex_);
    Schedule& s = schedule_;
    if (target == s.intervals) return;
    // Each date moves by the change of its own interval, later for a longer one, earlier (possibly
    // due at once) for a shorter one. The protection report and the last check keep their dates.
    s.nextCheck = moved(s.nextCheck, target.check - s.intervals.check);
    s.nextUsage = moved(s.nextUsage, target.usage - s.intervals.usage);
    s.nextObservation = moved(s.nextObservation, target.observe - s.intervals.observe);
    s.nextHeartbeat = moved(s.nextHeartbeat, target.idle - s.intervals.idle);
    s.nextLocalAccount = moved(s.nextLocalAccount, target.accounts - s.intervals.accounts);
    s.intervals = target;
}

void RemoteSyncWorker::tick(platform::WallTime now, std::stop_token stop) {
    const std::shared_ptr<AnswerWindowReading>& window = dependencies_.answerWindow;
    const bool answerWindowOpen = window != nullptr && window->isOpen(now);
    const std::optional<platform::WallTime> enrolledAt = client_.credentialEnrolledAt();
    // An enrolment time in the future counts as inside the window.
    const bool inPairingWindow =
        enrolledAt && std::chrono::duration<double>(now - *enrolledAt).count() < pairingWindowSeconds;

    const Schedule::Cadence current = cadence(answerWindowOpen, inPairingWindow);
    std::optional<Schedule::Cadence> previous;
    {
        std::lock_guard lock(mutex_);
        previous = schedule_.lastCadence;
        schedule_.lastCadence = current;
    }
    if ((!previous || previous->reason != current.reason) && dependencies_.diagnostics != nullptr) {
        dependencies_.diagnostics->write(
            DiagnosticEvent::remoteSyncCadence,
            RemoteSyncCadenceRecord{.cadence = current.normal ? "normal" : "idle", .reason = current.reason});
    }
    applyCadence(inPairingWindow);

    if (previous && !previous->normal && current.normal) {
        std::lock_guard lock(mutex_);
        Schedule& s = schedule_;
        s.nextCheck = now;
        s.nextUsage = moved(now, s.intervals.usage);
        s.nextObservation = moved(now, s.intervals.observe);
        s.nextVantorReport = moved(now, vantorReportInterval_);
    } else if (previous && previous->normal && !current.normal) {
        // Whatever is waiting goes out before the device falls quiet.
        uploadUsage(stop);
        flushVantorEvents(stop);
        uploadObservations(stop);
        std::lock_guard lock(mutex_);
        schedule_.nextHeartbeat = moved(now, schedule_.intervals.idle);
    }

    const auto dueAt = [this](platform::WallTime Schedule::*date) {
        std::lock_guard lock(mutex_);
        return schedule_.*date;
    };
    // Sets `date` to now plus the interval in force after a success, the built-in one after a failure.
    const auto reschedule = [this, now](platform::WallTime Schedule::*date, double CadenceIntervals::*interval, bool ok) {
        std::lock_guard lock(mutex_);
        schedule_.*date = moved(now, ok ? schedule_.intervals.*interval : schedule_.defaults.*interval);
    };

    const bool accountWaits = dependencies_.consumePendingAccountReport && dependencies_.consumePendingAccountReport();
    if (accountWaits) {
        reschedule(&Schedule::nextLocalAccount, &CadenceIntervals::accounts,
                   uploadLocalAccounts("session_observed", true, now, stop));
    } else if (reached(now, dueAt(&Schedule::nextLocalAccount))) {
        // The periodic report sends its heartbeat only in the normal cadence.
        reschedule(&Schedule::nextLocalAccount, &CadenceIntervals::accounts,
                   uploadLocalAccounts("periodic", current.normal, now, stop));
    }

    if (!current.normal) {
        if (reached(now, dueAt(&Schedule::nextHeartbeat))) {
            const bool ok = runSyncCheck(stop);
            flushVantorEvents(stop);
            reschedule(&Schedule::nextHeartbeat, &CadenceIntervals::idle, ok);
        }
        return;
    }

    const bool windowDue = answerWindowOpen && reached(now, moved(dueAt(&Schedule::lastCheck), window->pollInterval()));
    const bool checkDue = reached(now, dueAt(&Schedule::nextCheck));
    if (windowDue || checkDue) {
        const bool ok = runSyncCheck(stop, answerWindowOpen);
        {
            std::lock_guard lock(mutex_);
            schedule_.lastCheck = now;
        }
        reschedule(&Schedule::nextCheck, &CadenceIntervals::check, ok);
    }
    const bool usageDue = reached(now, dueAt(&Schedule::nextUsage));
    if (usageDue) reschedule(&Schedule::nextUsage, &CadenceIntervals::usage, uploadUsage(stop));
    if (usageDue || windowDue || checkDue) flushVantorEvents(stop);
    if (reached(now, dueAt(&Schedule::nextObservation))) {
        reschedule(&Schedule::nextObservation, &CadenceIntervals::observe, uploadObservations(stop));
    }
    if (dependencies_.vantorReport && reached(now, dueAt(&Schedule::nextVantorReport))) {
        sendVantorReport(stop);
        std::lock_guard lock(mutex_);
        schedule_.nextVantorReport = moved(now, vantorReportInterval_);
    }
}

}  // namespace norvale::daemon
