// The web filter's per-beat costs: an extension heartbeat of a pair already known, within the
// grace window (memory only, no file), and the capped beacon sink under eight threads sending one
// code long past its daily cap (the lock, the day text and one map lookup per send).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_liveness.hpp"

namespace {

using namespace norvale;

void BM_RecordBeatOfAKnownPairWithinTheGraceWindow(benchmark::State& state) {
    platform::testing::TemporaryFolder folder;
    platform::testing::FakeTime uptime(1000);
    daemon::LumiskLivenessStore store(folder / "state/lumisk-liveness.json", uptime);
    const contracts::Timestamp received{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}};
    // Armed once (this writes the file); every later beat is heard within the window.
    store.recordBeat("501", "chrome", "1.0", received, 90);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.recordBeat("501", "chrome", "1.0", received, 90));
    }
}
BENCHMARK(BM_RecordBeatOfAKnownPairWithinTheGraceWindow);

void BM_BeaconSinkUnderEightThreads(benchmark::State& state) {
    static std::atomic<std::int64_t> delivered{0};
    static const platform::WallTime noon =
        platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + std::chrono::hours(12);
    static daemon::LumiskBeaconSink sink([](std::vector<std::string> codes) { delivered += codes.size(); },
                                         [] { return noon; });
    for (auto _ : state) sink.send("v-lk-blk-chrome");
    if (state.thread_index() == 0) state.counters["delivered"] = static_cast<double>(delivered.load());
}
BENCHMARK(BM_BeaconSinkUnderEightThreads)->Threads(8)->UseRealTime();

}  // namespace
