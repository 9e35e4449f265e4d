#include "lock_clock/clock_diagnostics_sink.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "clock_test_support.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using contracts::coding::Json;
using testing::clockStart;

std::vector<Json> jsonLines(const std::filesystem::path& file) {
    std::vector<Json> lines;
    std::istringstream in(testing::TemporaryDirectory::read(file));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// The events reach the diagnostic log under their own names, absent values as null.
TEST(MonitorClockDiagnosticsTest, WritesEachEventAsOneLineWithEveryKey) {
    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock wall(clockStart);
    MonitorDiagnostics diagnostics({.enabled = true, .filePath = root / "logs/monitor.jsonl"}, wall, ::norvale::daemon::testing::systemFiles());
    MonitorClockDiagnostics sink(diagnostics);

    sink.writeSourceChanged({.from = "server", .to = "monotonic", .reason = "no_observation", .trustedUtc = clockStart});
    sink.writeReanchored({.wallUtc = clockStart + 90s,
                          .previousTrustedUtc = clockStart,
                          .driftSeconds = 90,
                          .source = "offline_drift_budget"});
    sink.writeTamperCleared({.reason = "wall_agrees", .episode = 3, .wallUtc = clockStart, .trustedUtc = clockStart});
    sink.writeTamperDetected({.wallUtc = clockStart + 250ms,
                              .trustedUtc = clockStart,
                              .driftSeconds = 0,
                              .direction = "backward",
                              .episode = 3,
                              .reason = "drift_changed",
                              .corroboration = "observation_stale",
                              .serverProjectedUtc = {clockStart - 1h},
                              .observationAgeSeconds = {-2}});

    const auto lines = jsonLines(root / "logs/monitor.jsonl");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["event"], "clock_source_changed");
    EXPECT_EQ(lines[0]["payload"], (Json{{"from", "server"},
                                         {"to", "monotonic"},
                                         {"reason", "no_observation"},
                                         {"observation_age_seconds", nullptr},
                                         {"server_projected_utc", nullptr},
                                         {"trusted_utc", "2025-03-01T08:15:30.000Z"}}));
    EXPECT_EQ(lines[1]["event"], "clock_reanchored");
    EXPECT_EQ(lines[1]["payload"], (Json{{"wall_utc", "2025-03-01T08:17:00.000Z"},
                                         {"previous_trusted_utc", "2025-03-01T08:15:30.000Z"},
                                         {"server_projected_utc", nullptr},
                                         {"drift_seconds", 90},
                                         {"source", "offline_drift_budget"},
                                         {"observation_age_seconds", nullptr},
                                         {"episode", nullptr}}));
    EXPECT_EQ(lines[2]["event"], "clock_tamper_cleared");
    EXPECT_EQ(lines[2]["payload"], (Json{{"reason", "wall_agrees"},
                                         {"episode", 3},
                                         {"wall_utc", "2025-03-01T08:15:30.000Z"},
                                         {"trusted_utc", "2025-03-01T08:15:30.000Z"},
                                         {"drift_seconds", 0},
                                         {"clamped_samples", 0},
                                         {"episode_seconds", 0}}));
    EXPECT_EQ(lines[3]["event"], "clock_tamper_detected");
    EXPECT_EQ(lines[3]["payload"], (Json{{"wall_utc", "2025-03-01T08:15:30.250Z"},
                                         {"trusted_utc", "2025-03-01T08:15:30.000Z"},
                                         {"drift_seconds", 0},
                                         {"direction", "backward"},
                                         {"episode", 3},
                                         {"reason", "drift_changed"},
                                         {"corroboration", "observation_stale"},
                                         {"server_projected_utc", "2025-03-01T07:15:30.000Z"},
                                         {"observation_age_seconds", -2}}));
}

}  // namespace
}  // namespace norvale::daemon
