// Recording one event into a full outbox (100 to 2000 events, the daemon's bound) measures a change:
// one journal line, with the snapshot rewritten now and then; the cost per event should not grow
// with the queue. Loading a full snapshot with a long journal measures a restart. Observing an
// unchanged status of a child with 50 targets measures the tracker's path that writes nothing.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/events/vantor_event_tracker.hpp"

namespace {

using namespace norvale;

struct TemporaryOutbox {
    explicit TemporaryOutbox(std::int64_t maxEvents = daemon::VantorEventOutbox::defaultMaxEvents,
                             daemon::VantorEventOutboxDurability durability = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvale-bench-XXXXXX").string();
        directory = ::mkdtemp(pattern.data());
        outbox = std::make_shared<daemon::VantorEventOutbox>(directory / "state/vantor-events-outbox.json", nullptr,
                                                             maxEvents, daemon::VantorEventOutbox::defaultMaxAgeSeconds,
                                                             clock, nullptr, durability);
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

const daemon::VantorEventDetails benchDetails{{"tracking_key", "app:org.mozilla.firefox"}, {"remaining_seconds", 300}};

// The queue holds range(0) events, its bound: every record drops the oldest.
void RecordIntoAFullOutbox(benchmark::State& state) {
    TemporaryOutbox temporary(state.range(0));
    auto& outbox = *temporary.outbox;
    for (std::int64_t i = 0; i < state.range(0); ++i) outbox.record("time_warning", "1001", temporary.clock.now(), benchDetails);
    for (auto _ : state) outbox.record("time_warning", "1001", temporary.clock.now(), benchDetails);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordIntoAFullOutbox)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A restart: a snapshot of 2000 events and a journal of range(0) changes since it was written.
void LoadASnapshotAndAJournal(benchmark::State& state) {
    std::filesystem::path saved;
    {
        // No rewrite while the journal is built up; its files are copied while the outbox runs,
        // as a killed daemon would leave them (the ordered stop folds the journal in).
        TemporaryOutbox temporary(daemon::VantorEventOutbox::defaultMaxEvents, {.compactionMinimumBytes = 1ull << 40});
        auto& outbox = *temporary.outbox;
        for (int i = 0; i < daemon::VantorEventOutbox::defaultMaxEvents; ++i) {
            outbox.record("time_warning", "1001", temporary.clock.now(), benchDetails);
        }
        // The snapshot is written by the first change only: fold the events in as the stop does.
        temporary.outbox.reset();
        temporary.outbox = std::make_shared<daemon::VantorEventOutbox>(
            temporary.directory / "state/vantor-events-outbox.json", nullptr, daemon::VantorEventOutbox::defaultMaxEvents,
            daemon::VantorEventOutbox::defaultMaxAgeSeconds, temporary.clock, nullptr,
            daemon::VantorEventOutboxDurability{.compactionMinimumBytes = 1ull << 40});
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            temporary.outbox->record("time_warning", "1001", temporary.clock.now(), benchDetails);
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "norvale-bench-XXXXXX").string();
        saved = ::mkdtemp(pattern.data());
        std::filesystem::copy(temporary.directory / "state", saved);
    }
    const auto file = saved / "vantor-events-outbox.json";
    platform::SystemWallClock clock;
    std::size_t queued = 0;
    for (auto _ : state) {
        const daemon::VantorEventOutbox outbox(file, nullptr, daemon::VantorEventOutbox::defaultMaxEvents,
                                               daemon::VantorEventOutbox::defaultMaxAgeSeconds, clock);
        queued = outbox.pendingEvents().size();
    }
    state.counters["queued"] = static_cast<double>(queued);
    std::error_code ignored;
    std::filesystem::remove_all(saved, ignored);
}
BENCHMARK(LoadASnapshotAndAJournal)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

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
