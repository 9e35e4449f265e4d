#pragma once
// The daemon's trusted clock: a time that a child cannot turn back by setting the system clock.
//
// Trusted time starts from the wall clock, or from the high-water mark saved by an earlier run when
// that is later, and then advances with a monotonic clock that keeps counting while the machine
// sleeps. It follows the service's time while a fresh observation of it exists, accepts small
// forward corrections of the wall clock out of a limited offline budget, and never runs backwards.
// A wall clock it refuses opens a tamper episode, reported through the diagnostics; enforcement
// keeps running on trusted time meanwhile.
//
// Callers: nowUtc() wherever trusted time is needed, sample(false) once per monitoring tick (it
// drives re-anchoring, tamper detection and saving), sample(true) before shutdown. Either anchors
// the clock on first use. All operations are safe from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "cloud/connection/server_time_source.hpp"
#include "settings/monitoring_options.hpp"
#include "lock_clock/clock_diagnostics_sink.hpp"
#include "lock_clock/clock_state_store.hpp"
#include "lock_clock/norvale_clock.hpp"
#include "lock_clock/trusted_clock.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class TamperResistantClock final : public TrustedClock {
public:
    static constexpr std::string_view logSubsystem = "com.norvale.vantor.mr";
    static constexpr std::string_view logCategory = "tamper-clock";

    // How much disagreement the clock tolerates, already bounded (see from()).
    struct Limits {
        std::int64_t toleranceSeconds = 60;                   // at least 1
        std::int64_t serverTimeMaxAgeMilliseconds = 900'000;  // an observation this old is still fresh
        std::int64_t offlineBudgetSecondsPerHour = 2;         // 0 to 3600

        // The "Monitoring" settings as the clock uses them.
        static Limits from(const MonitoringOptions& options);

        bool operator==(const Limits&) const = default;
    };

    // Every collaborator must outlive the clock. Touches nothing until the first call. Log lines go
    // to `logSink`, or to the default sink when null.
    TamperResistantClock(const NorvaleClock& raw, ClockStateStoring& store, const ServerTimeSource& serverTime,
                         ClockDiagnosticsSink& diagnostics, Limits limits, platform::LogSink* logSink = nullptr);

    TamperResistantClock(const TamperResistantClock&) = delete;
    TamperResistantClock& operator=(const TamperResistantClock&) = delete;

    // Trusted time now: never earlier than a time this clock returned before, from any thread.
    contracts::Timestamp nowUtc() override;

    // Compares the wall clock with trusted time and with the server's time, moves the anchor where
    // that is allowed, opens, continues or closes a tamper episode, records its events (source
    // change, re-anchor, tamper cleared, tamper detected, in that order) and saves the high-water
    // mark once trusted time has moved 30 s past the saved one, or always when `forcePersist`. A
    // failed save is logged and retried by the following samples. Never fails.
    void sample(bool forcePersist) override;

private:
    using Duration = std::chrono::microseconds;

    enum class ServerTimeState { noObservation, stale, fresh };

    // The server's time as of one monotonic reading.
    struct ServerTimeReading {
        ServerTimeState state = ServerTimeState::noObservation;
        std::optional<contracts::Timestamp> serverProjectedUtc{};  // the observed time carried forward
        std::optional<std::int64_t> observationAgeMs{};
    };

    struct TamperEpisode {
        std::int64_t id = 0;
        Duration reportedDrift{};  // the drift last reported as detected
        std::int64_t startedMonotonicMs = 0;
        std::int64_t clampedSamples = 1;
    };

    // What one sample decided, to be reported and saved once the state is released.
    struct SampleOutcome {
        std::optional<ClockSourceChangedPayload> sourceChanged;
        std::optional<ClockReanchoredPayload> reanchored;
        std::optional<ClockTamperClearedPayload> tamperCleared;
        std::optional<ClockTamperDetectedPayload> tamperDetected;
        std::optional<contracts::Timestamp> save;
    };

    void ensureAnchored();
    // Called with the state locked.
    contracts::Timestamp project();
    contracts::Timestamp projectionAt(std::int64_t monotonicMs) const;
    ServerTimeReading readServerTime(const std::optional<ServerTimeObservation>& observation,
                                     std::int64_t monotonicMs) const;
    SampleOutcome decide(const std::optional<ServerTimeObservation>& observation, bool forcePersist);
    // Called without the lock.
    void report(const SampleOutcome& outcome);
    void persist(contracts::Timestamp highWater);

    const NorvaleClock& raw_;
    ClockStateStoring& store_;
    const ServerTimeSource& serverTime_;
    ClockDiagnosticsSink& diagnostics_;
    const platform::Logger logger_;
    const Duration tolerance_;
    const std::int64_t serverTimeMaxAgeMs_;
    const std::int64_t offlineBudgetSecondsPerHour_;

    std::mutex mutex_;  // guards everything below
    std::int64_t anchorMonotonicMs_ = 0;
    contracts::Timestamp anchorWall_;
    contracts::Timestamp highWater_;
    contracts::Timestamp lastPersistedHighWater_;
    bool anchored_ = false;
    bool serverSourced_ = false;
    std::int64_t budgetOriginMonotonicMs_ = 0;
    double budgetSpentSeconds_ = 0;
    std::optional<TamperEpisode> episode_;
    std::int64_t episodeCounter_ = 0;
};

}  // namespace norvale::daemon
