#pragma once
// Test support for the device-lock coordinator: a coordinator on a temporary data root with a real
// diagnostics log and a real event outbox, device targets and the statuses that carry them.

#include <fstream>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "lock_clock/device_lock_state_file.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/scoped_time_zone.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon::device_lock_testing {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using contracts::coding::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

inline const Timestamp kMorning = Timestamp{sys_days(year{2026} / 3 / 14)} + hours(8);
inline constexpr std::string_view kChild = "1001";
inline constexpr std::string_view kLockNow = "Device time is up. Locking now.";

inline PolicyCoreStatusTarget device(std::string state, std::string reason, std::int64_t limit,
                                     std::int64_t remaining, std::optional<Timestamp> unlockUntil = std::nullopt,
                                     std::string displayName = "Device time today") {
    return {"screen:device", std::move(state), std::move(reason), limit, remaining, unlockUntil, "screen_time",
            std::move(displayName)};
}

inline const PolicyCoreStatusTarget kExhausted = device("blocked", "blocked_screen_time_exhausted", 7200, 0);
inline const PolicyCoreStatusTarget kTimeLeft = device("active", "allowed_tracking_started", 7200, 1800);
inline const PolicyCoreStatusTarget kGame{"app:game", "blocked", "blocked_quota_exhausted", 600, 0, std::nullopt, "app", "Game"};

inline PolicyCoreStatusSnapshot status(std::optional<PolicyCoreStatusTarget> deviceTarget) {
    PolicyCoreStatusSnapshot snapshot;
    snapshot.subjectPlatformId = std::string(kChild);
    snapshot.targets.push_back(kGame);
    if (deviceTarget) snapshot.targets.push_back(*deviceTarget);
    return snapshot;
}

inline Timestamp at(double secondsAfterMorning) {
    return kMorning + duration_cast<microseconds>(duration<double>(secondsAfterMorning));
}

inline DeviceLockSubjectState storedCycle(std::string usageDate, std::string reason, std::optional<std::string> lastEvent) {
    return {.usageDate = std::move(usageDate),
            .phase = DeviceLockPhase::awaitingUnlock,
            .unlockCount = 2,
            .generation = 3,
            .lockAtUtc = kMorning - minutes(10),
            .lockObserved = true,
            .lockReasonCode = std::move(reason),
            .lastVantorEventId = std::move(lastEvent)};
}

class DeviceLockCoordinatorTest : public ::testing::Test {
protected:
    std::unique_ptr<DeviceLockCoordinator> start(bool withTracker = true) {
        DaemonPaths paths;
        paths.deviceLockStateFile = stateFile;
        std::optional<VantorEventTracker> tracker;
        if (withTracker) tracker.emplace(outbox, options.dayResetTimeLocal);
        return std::make_unique<DeviceLockCoordinator>(options, paths, diagnostics, std::move(tracker), &logSink);
    }

    void seed(const DeviceLockSubjectState& cycle) {
        DeviceLockStateFile::write(stateFile, {{std::string(kChild), cycle}},
                                   platform::Logger("com.norvale.vantor.mr", "test", logSink));
    }

    // The payloads of the diagnostic lines of `event`, in order.
    std::vector<Json> payloads(std::string_view event) const {
        std::vector<Json> out;
        std::ifstream in(diagnosticsFile);
        for (std::string line; std::getline(in, line);) {
            const Json record = Json::parse(line);
            if (record.at("event") == event) out.push_back(record.at("payload"));
        }
        return out;
    }

    std::string stateFileText() const { return testing::TemporaryDirectory::read(stateFile); }

    // The kinds and details of the events in the outbox, oldest first.
    std::vector<PendingLockEvent> recordedEvents() const {
        std::vector<PendingLockEvent> out;
        for (const VantorEvent& event : outbox->pendingEvents()) out.push_back({event.kind, event.details});
        return out;
    }

    platform::testing::ScopedTimeZone zone{"UTC0"};
    testing::TemporaryDirectory root;
    fs::path stateFile = root / "state/device-lock-state.json";
    fs::path diagnosticsFile = root / "logs/monitor.jsonl";
    MonitoringOptions options;
    platform::testing::FakeWallClock clock{kMorning};
    platform::CapturingLogSink logSink;
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = diagnosticsFile}, clock, ::norvale::daemon::testing::systemFiles(), [](std::string_view) {},
                                   &logSink};
    std::shared_ptr<VantorEventOutbox> outbox = std::make_shared<VantorEventOutbox>(
        root / "state/vantor-events-outbox.json", nullptr, VantorEventOutbox::defaultMaxEvents,
        VantorEventOutbox::defaultMaxAgeSeconds, clock, &logSink);
};

}  // namespace norvale::daemon::device_lock_testing
