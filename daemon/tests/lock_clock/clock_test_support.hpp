#pragma once
// Test support for the trusted clock: a raw clock whose wall and monotonic readings the test sets
// apart, a server-time source, an in-memory store that can be told to fail, and a diagnostics sink
// that keeps each event as the line's payload would read.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/connection/server_time_source.hpp"
#include "diagnostics/diagnostic_style.hpp"
#include "lock_clock/clock_diagnostics_sink.hpp"
#include "lock_clock/clock_state_store.hpp"
#include "lock_clock/norvale_clock.hpp"
#include "lock_clock/tamper_resistant_clock.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon::testing {

// 2025-03-01T08:15:30Z
inline const contracts::Timestamp clockStart{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} +
                                            std::chrono::hours(8) + std::chrono::minutes(15) +
                                            std::chrono::seconds(30)};

class FakeNorvaleClock final : public NorvaleClock {
public:
    FakeNorvaleClock(contracts::Timestamp wall, std::int64_t monotonicMs) : wall_(wall), monotonicMs_(monotonicMs) {}

    contracts::Timestamp utcNow() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    std::int64_t monotonicMilliseconds() const override {
        std::lock_guard lock(mutex_);
        return monotonicMs_;
    }

    // Time passes: both clocks move on together.
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        wall_ += by;
        monotonicMs_ += by.count();
    }
    // Someone sets the wall clock; the monotonic clock does not notice.
    void shiftWall(std::chrono::microseconds by) {
        std::lock_guard lock(mutex_);
        wall_ += by;
    }

private:
    mutable std::mutex mutex_;
    contracts::Timestamp wall_;
    std::int64_t monotonicMs_;
};

class FakeServerTime final : public ServerTimeSource {
public:
    std::optional<ServerTimeObservation> latest() const override {
        std::lock_guard lock(mutex_);
        return observation_;
    }
    void set(std::optional<ServerTimeObservation> observation) {
        std::lock_guard lock(mutex_);
        observation_ = observation;
    }

private:
    mutable std::mutex mutex_;
    std::optional<ServerTimeObservation> observation_;
};

class FakeClockStateStore final : public ClockStateStoring {
public:
    explicit FakeClockStateStore(std::optional<contracts::Timestamp> saved = std::nullopt) : saved_(saved) {}

    std::optional<contracts::Timestamp> load() override {
        std::lock_guard lock(mutex_);
        ++loads_;
        return saved_;
    }
    std::expected<void, platform::FileError> save(contracts::Timestamp highWater) override {
        std::lock_guard lock(mutex_);
        attempts_.push_back(highWater);
        if (failure_) return std::unexpected(*failure_);
        saved_ = highWater;
        return {};
    }

    void setSaved(std::optional<contracts::Timestamp> saved) {
        std::lock_guard lock(mutex_);
        saved_ = saved;
    }
    // Every later save fails with `failure` until it is cleared with none.
    void failWith(std::optional<platform::FileError> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    // Every date handed to save(), failed ones included, in order.
    std::vector<contracts::Timestamp> attempts() const {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    std::optional<contracts::Timestamp> saved() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }
    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<contracts::Timestamp> saved_;
    std::optional<platform::FileError> failure_;
    std::vector<contracts::Timestamp> attempts_;
    int loads_ = 0;
};

// Each event as {event name, payload encoded in the diagnostic log's style}.
class CapturingClockDiagnostics final : public ClockDiagnosticsSink {
public:
    using Event = std::pair<std::string, contracts::coding::Json>;

    void writeSourceChanged(const ClockSourceChangedPayload& payload) override { keep(payload); }
    void writeReanchored(const ClockReanchoredPayload& payload) override { keep(payload); }
    void writeTamperCleared(const ClockTamperClearedPayload& payload) override { keep(payload); }
    void writeTamperDetected(const ClockTamperDetectedPayload& payload) override { keep(payload); }

    // The events written since the last call, in order.
    std::vector<Event> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // The names of the events written since the last call, in order.
    std::vector<std::string> takeNames() {
        std::vector<std::string> names;
        for (auto& [name, payload] : take()) names.push_back(name);
        return names;
    }

private:
    template <class Payload>
    void keep(const Payload& payload) {
        auto json = contracts::coding::Encoder(diagnosticStyle).encodeJson(payload);
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(Payload::event), json ? *json : contracts::coding::Json("unencodable"));
    }

    std::mutex mutex_;
    std::vector<Event> events_;
};

// A clock over fakes of everything it reads and writes, with its log lines captured.
struct ClockRig {
    explicit ClockRig(TamperResistantClock::Limits limits = {})
        : clock(raw, store, server, events, limits, &logs) {}

    // The messages the clock logged, in order.
    std::vector<std::string> messages() const { return logs.messages(TamperResistantClock::logCategory); }

    FakeNorvaleClock raw{clockStart, 5'000'000};
    FakeServerTime server;
    FakeClockStateStore store;
    CapturingClockDiagnostics events;
    platform::CapturingLogSink logs;
    TamperResistantClock clock;
};

}  // namespace norvale::daemon::testing
