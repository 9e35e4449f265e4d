// The trusted clock per call, anchored, over the machine's real clocks: nowUtc() (a projection under
// the clock's lock), and sample(false) as each monitoring tick runs it, with a fresh server
// observation and nothing to report or save.
#include <benchmark/benchmark.h>

#include <optional>

#include "lock_clock/tamper_resistant_clock.hpp"

namespace {

using namespace norvale;

class MemoryStore final : public daemon::ClockStateStoring {
public:
    std::optional<contracts::Timestamp> load() override { return std::nullopt; }
    std::expected<void, platform::FileError> save(contracts::Timestamp) override { return {}; }
};

class SilentDiagnostics final : public daemon::ClockDiagnosticsSink {
public:
    void writeSourceChanged(const daemon::ClockSourceChangedPayload&) override {}
    void writeReanchored(const daemon::ClockReanchoredPayload&) override {}
    void writeTamperCleared(const daemon::ClockTamperClearedPayload&) override {}
    void writeTamperDetected(const daemon::ClockTamperDetectedPayload&) override {}
};

// The service agrees with the wall clock at the start.
class FixedServerTime final : public daemon::ServerTimeSource {
public:
    explicit FixedServerTime(const daemon::NorvaleClock& raw)
        : observation_{raw.utcNow(), raw.monotonicMilliseconds()} {}
    std::optional<daemon::ServerTimeObservation> latest() const override { return observation_; }

private:
    daemon::ServerTimeObservation observation_;
};

class DiscardingLogSink final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

struct Rig {
    Rig() { clock.sample(false); }  // anchored, following the server

    daemon::SystemNorvaleClock raw;
    FixedServerTime observer{raw};
    MemoryStore store;
    SilentDiagnostics diagnostics;
    DiscardingLogSink logs;
    daemon::TamperResistantClock clock{raw, store, observer, diagnostics, {}, &logs};
};

void BM_NowUtc(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) benchmark::DoNotOptimize(rig.clock.nowUtc());
}
BENCHMARK(BM_NowUtc);

void BM_Sample(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) rig.clock.sample(false);
}
BENCHMARK(BM_Sample);

}  // namespace
