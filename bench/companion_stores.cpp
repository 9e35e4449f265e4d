// The companion's in-memory stores on the poll path. A poll lists the caller's path-permission
// entries: with 100 children of 100 entries each (every child at the cap) it must read only its own.
// Recording a new block into a full child measures the cap's eviction. Publishing measures building
// a notice, queueing it and posting the wake (a no-op wake, or the real wake file), then a poll
// taking the queue.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "companion/companion_notification_publisher.hpp"
#include "companion/path_permission_request_store.hpp"
#include "norvale/platform/system_log.hpp"

namespace {

using namespace norvale;
using namespace std::chrono;

const contracts::Timestamp kT0 = sys_days(2024y / March / 9) + hours(10);

void fill(daemon::PathPermissionRequestStore& store, int children, int entriesEach) {
    for (int child = 0; child < children; ++child) {
        const std::string subject = std::to_string(1000 + child);
        for (int i = 0; i < entriesEach; ++i) {
            store.recordBlockedPath(subject, "app:tool-" + std::to_string(i % 7), "Tool " + std::to_string(i),
                                    "/home/kid/Downloads/tool-" + std::to_string(i), kT0 + seconds(i * 37 % 101));
        }
    }
}

void PendingOfOneChildAmong100(benchmark::State& state) {
    platform::SystemWallClock clock;
    daemon::PathPermissionRequestStore store(clock);
    fill(store, 100, 100);
    for (auto _ : state) {
        auto listed = store.pending("1050");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(PendingOfOneChildAmong100);

void RecordNewBlockIntoAFullChild(benchmark::State& state) {
    platform::SystemWallClock clock;
    daemon::PathPermissionRequestStore store(clock);
    fill(store, 100, 100);
    std::int64_t n = 0;
    for (auto _ : state) {
        store.recordBlockedPath("1050", "app:tool", "Tool", "/home/kid/new-" + std::to_string(n),
                                kT0 + hours(1) + seconds(n));
        ++n;
    }
}
BENCHMARK(RecordNewBlockIntoAFullChild);

class NoWake final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override { return {}; }
};

class DiscardingSink final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

// Ten notices for one child, then the poll that takes them. Argument 1: through the real wake file.
void PublishTenAndDequeue(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvale-bench-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    platform::FileWakeNotificationPoster fileWake(folder, "com.norvale.vantor.em.wake");
    NoWake noWake;
    platform::WakeNotificationPosting& wake =
        state.range(0) == 1 ? static_cast<platform::WakeNotificationPosting&>(fileWake) : noWake;
    platform::SystemWallClock clock;
    DiscardingSink sink;
    const daemon::CompanionNotificationPublisher publisher(std::make_shared<daemon::CompanionNotificationStore>(), wake,
                                                           clock, platform::Logger("bench", "notifications", sink));
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) publisher.publishWarning("1001", "Game", "app:game", 300 - i);
        auto taken = publisher.store()->dequeueAll("1001");
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(state.iterations() * 10);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(PublishTenAndDequeue)->Arg(0)->Arg(1);

}  // namespace
