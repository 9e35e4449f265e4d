#include "lock_clock/tamper_resistant_clock.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "settings/monitoring_bounds.hpp"

namespace norvale::daemon {
namespace {

using contracts::Timestamp;
using std::chrono::milliseconds;

// The state's dates before anchoring, far from any real time.
constexpr Timestamp distantPast{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// A wall clock ahead by at most this much, and not covered by the budget, is left alone.
constexpr std::chrono::seconds forwardJumpThreshold{2};
// How far the high-water mark moves before it is saved again.
constexpr std::chrono::seconds persistThreshold{30};

double secondsOf(std::chrono::microseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

// Seconds since 1970, as the log lines show instants.
double epochSeconds(Timestamp instant) {
    return secondsOf(instant.time_since_epoch());
}

std::int64_t wholeSeconds(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();  // truncated toward zero
}

std::string_view sourceName(bool serverSourced) {
    return serverSourced ? "server" : "monotonic";
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

TamperResistantClock::Limits TamperResistantClock::Limits::from(const MonitoringOptions& options) {
    return {.toleranceSeconds = MonitoringBounds::clockTamperToleranceSeconds(options),
            .serverTimeMaxAgeMilliseconds = MonitoringBounds::clockServerTimeMaxAgeMilliseconds(options),
            .offlineBudgetSecondsPerHour = MonitoringBounds::clockOfflineForwardDriftBudgetSecondsPerHour(options)};
}

TamperResistantClock::TamperResistantClock(const NorvaleClock& raw, ClockStateStoring& store,
                                           const ServerTimeSource& serverTime, ClockDiagnosticsSink& diagnostics,
                                           Limits limits, platform::LogSink* logSink)
    : raw_(raw),
      store_(store),
      serverTime_(serverTime),
      diagnostics_(diagnostics),
      logger_(logSink != nullptr ? platform::Logger(std::string(logSubsystem), std::string(logCategory), *logSink)
                                 : platform::Logger(std::string(logSubsystem), std::string(logCategory))),
      tolerance_(std::chrono::seconds(limits.toleranceSeconds)),
      serverTimeMaxAgeMs_(limits.serverTimeMaxAgeMilliseconds),
      offlineBudgetSecondsPerHour_(limits.offlineBudgetSecondsPerHour),
      anchorWall_(distantPast),
      highWater_(distantPast),
      lastPersistedHighWater_(distantPast) {}

contracts::Timestamp TamperResistantClock::nowUtc() {
    ensureAnchored();
    std::lock_guard lock(mutex_);
    return project();
}

void TamperResistantClock::ensureAnchored() {
    {
        std::lock_guard lock(mutex_);
        if (anchored_) return;
    }
    // The store is read without the lock; a concurrent first call may anchor meanwhile, and then
    // its anchoring stands.
    const Timestamp wall = raw_.utcNow();
    const std::optional<Timestamp> saved = store_.load();
    const std::int64_t monotonicMs = raw_.monotonicMilliseconds();

    std::lock_guard lock(mutex_);
    if (anchored_) return;
    anchorMonotonicMs_ = monotonicMs;
    anchorWall_ = saved && *saved > wall ? *saved : wall;
    highWater_ = anchorWall_;
    lastPersistedHighWater_ = saved.value_or(anchorWall_);
    budgetOriginMonotonicMs_ = monotonicMs;
    anchored_ = true;
}

contracts::Timestamp TamperResistantClock::projectionAt(std::int64_t monotonicMs) const {
    return anchorWall_ + milliseconds(monotonicMs - anchorMonotonicMs_);
}

contracts::Timestamp TamperResistantClock::project() {
    const std::int64_t elapsedMs = std::max<std::int64_t>(0, raw_.monotonicMilliseconds() - anchorMonotonicMs_);
    highWater_ = std::max(anchorWall_ + milliseconds(elapsedMs), highWater_);
    return highWater_;
}

TamperResistantClock::ServerTimeReading TamperResistantClock::readServerTime(
    const std::optional<ServerTimeObservation>& observation, std::int64_t monotonicMs) const {
    if (!observation) return {};
    const std::int64_t ageMs = monotonicMs - observation->receivedMonotonicMilliseconds;
    const bool stale = ageMs < 0 || ageMs > serverTimeMaxAgeMs_;
    return {.state = stale ? ServerTimeState::stale : ServerTimeState::fresh,
            .serverProjectedUtc = observation->serverDateUtc + milliseconds(ageMs),
            .observationAgeMs = ageMs};
}

void TamperResistantClock::sample(bool forcePersist) {
    ensureAnchored();
    // The observer is read before the state is locked; the wall and monotonic clocks after.
    const std::optional<ServerTimeObservation> observation = serverTime_.latest();
    SampleOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        outcome = decide(observation, forcePersist);
    }
    report(outcome);
    if (outcome.save) persist(*outcome.save);
}

TamperResistantClock::SampleOutcome TamperResistantClock::decide(
    const std::optional<ServerTimeObservation>& observation, bool forcePersist) {
    const Timestamp wall = raw_.utcNow();
    const std::int64_t monotonicMs = raw_.monotonicMilliseconds();
    const ServerTimeReading server = readServerTime(observation, monotonicMs);
    const Timestamp rawProjection = projectionAt(monotonicMs);
    const Timestamp trustedBefore = std::max(highWater_, rawProjection);

    const bool wasServerSourced = serverSourced_;
    serverSourced_ = server.state == ServerTimeState::fresh;

    // Drift: wall time minus the reference, positive when the wall clock is ahead.
    Duration drift{};
    bool tamper = false;
    std::optional<std::string_view> anchorSource;
    if (server.state == ServerTimeState::fresh) {
        anchorMonotonicMs_ = monotonicMs;
        anchorWall_ = *server.serverProjectedUtc;
        budgetOriginMonotonicMs_ = monotonicMs;
        budgetSpentSeconds_ = 0;
        drift = wall - *server.serverProjectedUtc;
        tamper = std::chrono::abs(drift) > tolerance_;
        anchorSource = "server_date";
    } else {
        drift = wall - rawProjection;
        const double driftSeconds = secondsOf(drift);
        const double budgetRemaining =
            static_cast<double>(std::max<std::int64_t>(0, monotonicMs - budgetOriginMonotonicMs_)) *
                static_cast<double>(offlineBudgetSecondsPerHour_) / 3'600'000.0 -
            budgetSpentSeconds_;
        if (driftSeconds > 0 && budgetRemaining >= 0 && driftSeconds <= budgetRemaining) {
            anchorMonotonicMs_ = monotonicMs;
            anchorWall_ = wall;
            budgetSpentSeconds_ += driftSeconds;
            anchorSource = "offline_drift_budget";
        } else if (drift > forwardJumpThreshold) {
            tamper = true;
        } else {
            tamper = drift < -tolerance_;
        }
    }

    // A server time behind the mark holds trusted time there until the new anchor passes it.
    highWater_ = std::max(highWater_, projectionAt(monotonicMs));
    const Timestamp trustedAfter = highWater_;

    const std::optional<std::int64_t> ageSeconds =
        server.observationAgeMs ? std::optional<std::int64_t>(*server.observationAgeMs / 1000) : std::nullopt;
    const std::string_view serverState = server.state == ServerTimeState::fresh   ? "observation_fresh"
                                         : server.state == ServerTimeState::stale ? "observation_stale"
                                                                                  : "no_observation";
    SampleOutcome outcome;

    if (serverSourced_ != wasServerSourced) {
        outcome.sourceChanged = ClockSourceChangedPayload{
            .from = std::string(sourceName(wasServerSourced)),
            .to = std::string(sourceName(serverSourced_)),
            .reason = std::string(serverState),
            .observationAgeSeconds = {ageSeconds},
            .serverProjectedUtc = {server.serverProjectedUtc},
            .trustedUtc = trustedAfter,
        };
    }

    const bool fromServer = anchorSource == "server_date";
    if (anchorSource && trustedAfter - trustedBefore > tolerance_) {
        outcome.reanchored = ClockReanchoredPayload{
            .wallUtc = wall,
            .previousTrustedUtc = trustedBefore,
            .serverProjectedUtc = {fromServer ? server.serverProjectedUtc : std::nullopt},
            .driftSeconds = wholeSeconds(trustedAfter - trustedBefore),
            .source = std::string(*anchorSource),
            .observationAgeSeconds = {fromServer ? ageSeconds : std::nullopt},
            .episode = {episode_ ? std::optional<std::int64_t>(episode_->id) : std::nullopt},
        };
    }

    if (tamper) {
        const std::string_view corroboration = drift < Duration::zero() ? "backward_never_accepted"
                                               : server.state == ServerTimeState::fresh ? "server_disagrees"
                                                                                        : serverState;
        std::optional<std::string_view> reason;
        if (episode_) {
            ++episode_->clampedSamples;
            const Duration threshold = std::max(tolerance_, std::chrono::abs(episode_->reportedDrift));
            if (std::chrono::abs(drift - episode_->reportedDrift) > threshold) {
                episode_->reportedDrift = drift;
                reason = "drift_changed";
            }
        } else {
            ++episodeCounter_;
            episode_ = TamperEpisode{.id = episodeCounter_,
                                     .reportedDrift = drift,
                                     .startedMonotonicMs = monotonicMs,
                                     .clampedSamples = 1};
            reason = "episode_started";
        }
        if (reason) {
            outcome.tamperDetected = ClockTamperDetectedPayload{
                .wallUtc = wall,
                .trustedUtc = trustedAfter,
                .driftSeconds = wholeSeconds(drift),
                .direction = drift > Duration::zero() ? "forward" : "backward",
                .episode = episode_->id,
                .reason = std::string(*reason),
                .corroboration = std::string(corroboration),
                .serverProjectedUtc = {server.serverProjectedUtc},
                .observationAgeSeconds = {ageSeconds},
            };
        }
    } else if (episode_) {
        outcome.tamperCleared = ClockTamperClearedPayload{
            .reason = outcome.reanchored ? "reanchored" : "wall_agrees",
            .episode = episode_->id,
            .wallUtc = wall,
            .trustedUtc = highWater_,
            .driftSeconds = wholeSeconds(drift),
            .clampedSamples = episode_->clampedSamples,
            .episodeSeconds = std::max<std::int64_t>(0, monotonicMs - episode_->startedMonotonicMs) / 1000,
        };
        episode_.reset();
    }

    if (forcePersist || highWater_ - lastPersistedHighWater_ >= persistThreshold) outcome.save = highWater_;
    return outcome;
}

void TamperResistantClock::report(const SampleOutcome& outcome) {
    if (const auto& changed = outcome.sourceChanged) {
        logger_.info(printed("Clock source changed from %s to %s (%s); trusted time %f.", changed->from.c_str(),
                             changed->to.c_str(), changed->reason.c_str(), epochSeconds(changed->trustedUtc)));
        diagnostics_.writeSourceChanged(*changed);
    }
    if (const auto& reanchored = outcome.reanchored) {
        logger_.info(printed("Clock re-anchored (%s): trusted time moved %llds forward from %f; wall clock %f.",
                             reanchored->source.c_str(), static_cast<long long>(reanchored->driftSeconds),
                             epochSeconds(reanchored->previousTrustedUtc), epochSeconds(reanchored->wallUtc)));
        diagnostics_.writeReanchored(*reanchored);
    }
    if (const auto& cleared = outcome.tamperCleared) {
        logger_.info(printed("Clock tamper episode %lld cleared (%s) after %lld clamped samples.",
                             static_cast<long long>(cleared->episode), cleared->reason.c_str(),
                             static_cast<long long>(cleared->clampedSamples)));
        diagnostics_.writeTamperCleared(*cleared);
    }
    if (const auto& detected = outcome.tamperDetected) {
        logger_.error(printed(
            "Clock tamper detected: wall %f differs from trusted %f by %llds; enforcement stays on trusted time.",
            epochSeconds(detected->wallUtc), epochSeconds(detected->trustedUtc),
            static_cast<long long>(detected->driftSeconds)));
        diagnostics_.writeTamperDetected(*detected);
    }
}

void TamperResistantClock::persist(contracts::Timestamp highWater) {
    const auto saved = store_.save(highWater);
    if (!saved) {
        logger_.error("Failed to persist tamper-resistant clock high-water mark: " + saved.error().message);
        return;
    }
    std::lock_guard lock(mutex_);
    lastPersistedHighWater_ = highWater;
}

}  // namespace norvale::daemon
