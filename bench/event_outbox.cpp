// The event outbox rewrites its whole document on every change. Recording one event into a full
// outbox (2000 events, the daemon's bound) measures that cost; observing an unchanged status of a
// child with 50 targets measures the tracker's path that writes nothing.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/vantor_event_tracker.hpp"

namespace {

using namespace norvale;

struct TemporaryOutbox {
    TemporaryOutbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvale-bench-XXXXXX").string();
        directory = ::mkdtemp(pattern.data());
        outbox = std::make_shared<daemon::VantorEventOutbox>(
            directory / "state/vantor-events-outbox.json", nullptr, daemon::VantorEventOutbox::defaultMaxEvents,
            daemon::VantorEventOutbox::defaultMaxAgeSeconds, clock);
    }
    ~TemporaryOutbox() {
        outbox.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    std::filesystem::path directory;
    platform::SystemWallClock clock;
    std::shared_ptr<daemon::VantorEventOutbox> outbox;
};

void RecordIntoAFullOutbox(benchmark::State& state) {
    TemporaryOutbox temporary;
    auto& outbox = *temporary.outbox;
    const daemon::VantorEventDetails details{{"tracking_key", "app:org.mozilla.firefox"}, {"remaining_seconds", 300}};
    for (int i = 0; i < daemon::VantorEventOutbox::defaultMaxEvents; ++i) {
        outbox.record("time_warning", "1001", temporary.clock.now(), details);
    }
    for (auto _ : state) outbox.record("time_warning", "1001", temporary.clock.now(), details);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordIntoAFullOutbox)->Unit(benchmark::kMillisecond);

void ObserveAnUnchangedStatus(benchmark::State& state) {
    TemporaryOutbox temporary;
    const daemon::VantorEventTracker tracker(temporary.outbox, "04:00", 1000);
    daemon::PolicyCoreStatusSnapshot status;
    for (int i = 0; i < 50; ++i) {
        status.targets.push_back({"app:com.example.app" + std::to_string(i), i % 3 == 0 ? "blocked" : "allowed",
                                  i % 3 == 0 ? "blocked_quota_exhausted" : "", 3600, i % 3 == 0 ? 0 : 1200,
                                  std::nullopt});
    }
    const auto at = temporary.clock.now();
    tracker.observeStatus("1001", status, at);
    for (auto _ : state) tracker.observeStatus("1001", status, at);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ObserveAnUnchangedStatus)->Unit(benchmark::kMicrosecond);

}  // namespace
