#pragma once
// The daemon's scheduler of cloud traffic. Started, it runs one background thread: a start-up pass
// that touches every kind of traffic once, then a tick every few seconds. Each tick chooses the
// "normal" or the "idle" cadence, applies the service's cadence tier to the built-in intervals and
// runs the steps that are due: the sync check with its follow-ups (policy, commands), the usage
// upload, the event upload, the web and app observation uploads, the local-account report and the
// protection report. A failed step is logged and retried after its built-in interval; nothing the
// service or the network does ends the loop, only stop() does.
//
// Every "now" comes from the injected clock and every wait goes through the injected sleeper, so a
// test drives the schedule without waiting. runStartup() and tick() may also be called directly.
//
// Threads: the schedule is guarded by one mutex, held only to read or replace it, never across a
// client call, so usageUploaded() from the time-request relay lands even while a step waits for
// the network. stop() asks the loop to end and returns at once; a request in flight is abandoned
// through the stop token. The destructor joins the loop, so the worker must go before the client.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "cloud/sync/answer_window_reading.hpp"
#include "cloud/connection/cadence_tier.hpp"
#include "cloud/sync/remote_sync_worker_client.hpp"
#include "cloud/sync/vantor_protection_report.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

class MonitorDiagnostics;

// "remote_sync_cadence": the worker's cadence changed.
struct RemoteSyncCadenceRecord {
    std::string cadence{};  // "normal" or "idle"
    std::string reason{};

    bool operator==(const RemoteSyncCadenceRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteSyncCadenceRecord;
        return record<R>(required("cadence", &R::cadence), required("reason", &R::reason));
    }
};

class RemoteSyncWorker {
public:
    using Seconds = std::chrono::duration<double>;

    struct Dependencies {
        RemoteSyncWorkerClient* client = nullptr;     // required; must outlive the worker
        RemoteSyncOptions options{};                  // read once, at construction
        MonitorDiagnostics* diagnostics = nullptr;    // the cadence events; null: none written
        // Whether a newly seen local account waits to be reported; clears the mark. Empty: never.
        std::function<bool()> consumePendingAccountReport{};
        // Builds a fresh protection report; empty: no protection report is ever sent.
        std::function<VantorProtectionReport()> vantorReport{};
        // Whether a watched child was active since the last call; none when nobody can tell.
        // Empty: activity is unknown.
        std::function<std::optional<bool>()> childActive{};
        std::shared_ptr<AnswerWindowReading> answerWindow{};  // none: never open
        const platform::WallClock* clock = nullptr;   // required
        platform::Sleeper* sleeper = nullptr;         // required
        platform::LogSink* logSink = nullptr;         // null: the default sink
    };

    // The longest wait between two ticks, and the shortest interval of a kind of traffic.
    static constexpr double maxTickPeriod = 5;
    static constexpr double minVantorReportInterval = 30;
    // A credential enrolled less than this long ago keeps the built-in intervals and the normal cadence.
    static constexpr double pairingWindowSeconds = 1800;

    explicit RemoteSyncWorker(Dependencies dependencies);
    // Stops the loop and waits for it.
    ~RemoteSyncWorker();

    RemoteSyncWorker(const RemoteSyncWorker&) = delete;
    RemoteSyncWorker& operator=(const RemoteSyncWorker&) = delete;

    // With sync off, logs "Remote sync disabled; worker not started." and starts nothing. Otherwise
    // starts the loop unless one runs; a loop that was stopped is waited for first.
    void start();
    // Asks the loop to end; does not wait. True when a running loop was asked.
    bool stop();
    bool isRunning() const;

    // Usage was uploaded outside the worker at `at`: the next usage upload is one usage interval later.
    void usageUploaded(platform::WallTime at);

    // The start-up pass and one scheduling pass at `now`.
    void runStartup(platform::WallTime now, std::stop_token stop = {});
    void tick(platform::WallTime now, std::stop_token stop = {});

    // The wait between ticks: the shortest of the built-in check, usage and observe intervals, at
    // most maxTickPeriod.
    Seconds tickPeriod() const;

    // What the schedule holds, for tests and diagnosis.
    struct Schedule {
        CadenceIntervals defaults{};
        CadenceIntervals intervals{};
        platform::WallTime nextCheck{};
        platform::WallTime lastCheck{};
        platform::WallTime nextUsage{};
        platform::WallTime nextObservation{};
        platform::WallTime nextLocalAccount{};
        platform::WallTime nextVantorReport{};
        platform::WallTime nextHeartbeat{};
        struct Cadence {
            bool normal = true;
            std::string reason{};
            bool operator==(const Cadence&) const = default;
        };
        std::optional<Cadence> lastCadence{};
    };
    Schedule schedule() const;

    // The time before every due date at construction.
    static platform::WallTime distantPast();

private:
    // Runs one client call as the named step; logs a failure. True when it succeeded.
    bool runStep(std::string_view name, const std::function<RemoteSyncWorkerClient::Result<void>()>& body,
                 std::stop_token stop);
    // The sync check, then the policy when it changed (or, with `awaitingDecisions`, always: the
    // parent's answers to the children's requests come only in the policy answer) and the commands
    // when some wait. True when every step succeeded.
    bool runSyncCheck(std::stop_token stop, bool awaitingDecisions = false);
    void flushVantorEvents(std::stop_token stop);
    bool uploadLocalAccounts(std::string_view trigger, bool allowHeartbeat, platform::WallTime now, std::stop_token stop);
    bool uploadUsage(std::stop_token stop);
    bool uploadObservations(std::stop_token stop);
    void sendVantorReport(std::stop_token stop);
    Schedule::Cadence cadence(bool answerWindowOpen, bool inPairingWindow) const;
    void applyCadence(bool inPairingWindow);
    void loop(std::stop_token stop);

    const Dependencies dependencies_;
    RemoteSyncWorkerClient& client_;
    const platform::Logger logger_;
    const double vantorReportInterval_;

    mutable std::mutex mutex_;
    Schedule schedule_;  // guarded by mutex_

    mutable std::mutex taskMutex_;
    std::jthread task_;  // guarded by taskMutex_
};

}  // namespace norvale::daemon
