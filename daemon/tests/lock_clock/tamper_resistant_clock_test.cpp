#include "lock_clock/tamper_resistant_clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "clock_test_support.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using contracts::coding::Json;
using contracts::Timestamp;
using testing::clockStart;
using testing::ClockRig;
using Events = std::vector<testing::CapturingClockDiagnostics::Event>;

// An instant as the diagnostic log writes it.
std::string logged(Timestamp instant) {
    return contracts::formatInternetDateTime(instant, 3);
}

TEST(TamperResistantClockTest, FirstStartAnchorsOnTheWallClockAndSavesOnceTrustedTimeMoved30Seconds) {
    ClockRig rig;
    EXPECT_EQ(rig.clock.nowUtc(), clockStart);
    rig.clock.sample(false);
    rig.raw.advance(29'999ms);
    rig.clock.sample(false);
    EXPECT_TRUE(rig.store.attempts().empty());

    rig.raw.advance(1ms);
    rig.clock.sample(false);
    EXPECT_EQ(rig.store.attempts(), std::vector<Timestamp>{clockStart + 30s});
    EXPECT_EQ(rig.store.loads(), 1);  // read once, at anchoring
    EXPECT_TRUE(rig.events.take().empty());
    EXPECT_TRUE(rig.messages().empty());
}

TEST(TamperResistantClockTest, ASavedMarkAheadOfTheWallClockIsWhereTrustedTimeStartsAndTheWallIsRefused) {
    ClockRig rig;
    rig.store.setSaved(clockStart + 1h);
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 1h);

    rig.raw.advance(2s);
    rig.clock.sample(false);
    EXPECT_EQ(rig.events.take(), (Events{{"clock_tamper_detected",
                                          Json{{"wall_utc", logged(clockStart + 2s)},
                                               {"trusted_utc", logged(clockStart + 1h + 2s)},
                                               {"drift_seconds", -3600},
                                               {"direction", "backward"},
                                               {"episode", 1},
                                               {"reason", "episode_started"},
                                               {"corroboration", "backward_never_accepted"},
                                               {"server_projected_utc", nullptr},
                                               {"observation_age_seconds", nullptr}}}}));
    EXPECT_EQ(rig.messages(), std::vector<std::string>{
                                  "Clock tamper detected: wall 1740816932.000000 differs from trusted "
                                  "1740820532.000000 by -3600s; enforcement stays on trusted time."});
    EXPECT_EQ(rig.logs.lines().at(0).level, platform::LogLevel::error);
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 1h + 2s);
}

TEST(TamperResistantClockTest, AWallClockSetForwardWhileStoppedIsTheAnchor) {
    ClockRig rig;
    rig.store.setSaved(clockStart - 1h);
    EXPECT_EQ(rig.clock.nowUtc(), clockStart);
    rig.clock.sample(false);
    EXPECT_TRUE(rig.events.take().empty());
    // Trusted time is an hour past the saved mark, so the first sample saves.
    EXPECT_EQ(rig.store.attempts(), std::vector<Timestamp>{clockStart});
}

TEST(TamperResistantClockTest, AForwardJumpOpensAnEpisodeThatCountsRefusedSamplesUntilTheWallIsPutRight) {
    ClockRig rig;
    rig.clock.nowUtc();
    rig.raw.advance(10s);
    rig.raw.shiftWall(5min);
    rig.clock.sample(false);
    EXPECT_EQ(rig.events.take(), (Events{{"clock_tamper_detected",
                                          Json{{"wall_utc", logged(clockStart + 310s)},
                                               {"trusted_utc", logged(clockStart + 10s)},
                                               {"drift_seconds", 300},
                                               {"direction", "forward"},
                                               {"episode", 1},
                                               {"reason", "episode_started"},
                                               {"corroboration", "no_observation"},
                                               {"server_projected_utc", nullptr},
                                               {"observation_age_seconds", nullptr}}}}));
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 10s);

    // Nine more samples with the wall still five minutes ahead: counted, not reported again.
    for (int i = 0; i < 9; ++i) {
        rig.raw.advance(2s);
        rig.clock.sample(false);
    }
    EXPECT_TRUE(rig.events.take().empty());
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 28s);

    rig.raw.advance(2s);
    rig.raw.shiftWall(-5min);
    rig.clock.sample(false);
    EXPECT_EQ(rig.events.take(), (Events{{"clock_tamper_cleared", Json{{"reason", "wall_agrees"},
                                                                       {"episode", 1},
                                                                       {"wall_utc", logged(clockStart + 30s)},
                                                                       {"trusted_utc", logged(clockStart + 30s)},
                                                                       {"drift_seconds", 0},
                                                                       {"clamped_samples", 10},
                                                                       {"episode_seconds", 20}}}}));
    EXPECT_EQ(rig.messages().back(), "Clock tamper episode 1 cleared (wall_agrees) after 10 clamped samples.");
    EXPECT_EQ(rig.logs.lines().back().level, platform::LogLevel::info);

    // A later refusal is a new episode.
    rig.raw.shiftWall(-2min);
    rig.clock.sample(false);
    const Events next = rig.events.take();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].second["episode"], 2);
}

TEST(TamperResistantClockTest, AnOpenEpisodeReportsAgainOnlyWhenItsDriftMovesBeyondTheThreshold) {
    struct Case {
        std::chrono::seconds secondDrift;
        std::optional<std::string> direction;  // none: nothing reported
        std::string corroboration;
    };
    // The first sample reports a drift of 300 s, so the threshold is max(60, 300) = 300 s.
    const std::vector<Case> cases{
        {600s, std::nullopt, ""},
        {601s, "forward", "no_observation"},
        {100s, std::nullopt, ""},
        {-400s, "backward", "backward_never_accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondDrift.count());
        ClockRig rig;
        rig.clock.nowUtc();
        rig.raw.advance(10s);
        rig.raw.shiftWall(300s);
        rig.clock.sample(false);
        rig.events.take();

        rig.raw.advance(2s);
        rig.raw.shiftWall(c.secondDrift - 300s);
        rig.clock.sample(false);
        const Events events = rig.events.take();
        if (!c.direction) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "clock_tamper_detected");
        EXPECT_EQ(events[0].second["reason"], "drift_changed");
        EXPECT_EQ(events[0].second["episode"], 1);
        EXPECT_EQ(events[0].second["drift_seconds"], c.secondDrift.count());
        EXPECT_EQ(events[0].second["direction"], *c.direction);
        EXPECT_EQ(events[0].second["corroboration"], c.corroboration);
    }
}

TEST(TamperResistantClockTest, SmallDisagreementsUpToTheThresholdsAreLeftAlone) {
    struct Case {
        std::chrono::microseconds wallShift;
        bool refused;
    };
    // Ten seconds after anchoring the default budget covers a few milliseconds only.
    const std::vector<Case> cases{
        {2s, false},
        {2s + 1us, true},
        {-60s, false},
        {-60s - 1us, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wallShift.count());
        ClockRig rig;
        rig.clock.nowUtc();
        rig.raw.advance(10s);
        rig.raw.shiftWall(c.wallShift);
        rig.clock.sample(false);
        const Events events = rig.events.take();
        if (c.refused) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].first, "clock_tamper_detected");
        } else {
            EXPECT_TRUE(events.empty());
        }
        // The anchor stays where it was either way.
        EXPECT_EQ(rig.clock.nowUtc(), clockStart + 10s);
    }
}

TEST(TamperResistantClockTest, TheOfflineBudgetAcceptsSmallForwardStepsUntilItIsSpent) {
    ClockRig rig;  // 2 s per hour
    rig.clock.nowUtc();
    rig.raw.advance(10h);
    rig.raw.shiftWall(15s);
    rig.clock.sample(false);
    // Accepted without a word: 15 s is within the 60 s tolerance.
    EXPECT_TRUE(rig.events.take().empty());
    EXPECT_TRUE(rig.messages().empty());
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 10h + 15s);

    // Only 5 s of the 20 s earned in ten hours remain.
    rig.raw.shiftWall(10s);
    rig.clock.sample(false);
    const Events events = rig.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "clock_tamper_detected");
    EXPECT_EQ(events[0].second["drift_seconds"], 10);
    EXPECT_EQ(events[0].second["corroboration"], "no_observation");
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 10h + 15s);
}

TEST(TamperResistantClockTest, ABudgetStepBeyondTheToleranceIsReportedWithNullsForWhatItLacks) {
    ClockRig rig({.toleranceSeconds = 60, .serverTimeMaxAgeMilliseconds = 900'000, .offlineBudgetSecondsPerHour = 3600});
    rig.clock.nowUtc();
    rig.raw.advance(1h);
    rig.raw.shiftWall(100s);
    rig.clock.sample(false);
    EXPECT_EQ(rig.events.take(), (Events{{"clock_reanchored", Json{{"wall_utc", logged(clockStart + 1h + 100s)},
                                                                   {"previous_trusted_utc", logged(clockStart + 1h)},
                                                                   {"server_projected_utc", nullptr},
                                                                   {"drift_seconds", 100},
                                                                   {"source", "offline_drift_budget"},
                                                                   {"observation_age_seconds", nullptr},
                                                                   {"episode", nullptr}}}}));
    EXPECT_EQ(rig.messages(), std::vector<std::string>{
                                  "Clock re-anchored (offline_drift_budget): trusted time moved 100s forward from "
                                  "1740820530.000000; wall clock 1740820630.000000."});
}

TEST(TamperResistantClockTest, AFreshServerTimeBehindTheWallIsFollowedAndTheWallRefused) {
    ClockRig rig;
    rig.clock.nowUtc();
    rig.raw.advance(60s);
    rig.raw.shiftWall(2min);
    // Observed 1.5 s ago, when the service said 58.5 s past the start.
    rig.server.set(ServerTimeObservation{clockStart + 58'500ms, rig.raw.monotonicMilliseconds() - 1500});
    rig.clock.sample(false);
    EXPECT_EQ(rig.events.take(), (Events{{"clock_source_changed", Json{{"from", "monotonic"},
                                                                       {"to", "server"},
                                                                       {"reason", "observation_fresh"},
                                                                       {"observation_age_seconds", 1},
                                                                       {"server_projected_utc", logged(clockStart + 60s)},
                                                                       {"trusted_utc", logged(clockStart + 60s)}}},
                                         {"clock_tamper_detected", Json{{"wall_utc", logged(clockStart + 180s)},
                                                                        {"trusted_utc", logged(clockStart + 60s)},
                                                                        {"drift_seconds", 120},
                                                                        {"direction", "forward"},
                                                                        {"episode", 1},
                                                                        {"reason", "episode_started"},
                                                                        {"corroboration", "server_disagrees"},
                                                                        {"server_projected_utc", logged(clockStart + 60s)},
                                                                        {"observation_age_seconds", 1}}}}));
    EXPECT_EQ(rig.messages().at(0), "Clock source changed from monotonic to server (observation_fresh); trusted time "
                                    "1740816990.000000.");

    // Still fresh at the next sample: no second source change.
    rig.raw.advance(2s);
    rig.clock.sample(false);
    EXPECT_TRUE(rig.events.take().empty());
}

TEST(TamperResistantClockTest, AServerTimeAheadMovesTrustedTimeAndClosesTheEpisodeInOneSample) {
    ClockRig rig;
    rig.clock.nowUtc();
    rig.raw.advance(10s);
    rig.raw.shiftWall(-5min);
    rig.clock.sample(false);
    ASSERT_EQ(rig.events.take().size(), 1u);  // episode 1, backward

    // The service says trusted time is ten minutes behind, and the wall now agrees with it.
    rig.raw.advance(10s);
    rig.raw.shiftWall(15min);
    rig.server.set(ServerTimeObservation{clockStart + 620s, rig.raw.monotonicMilliseconds()});
    rig.clock.sample(false);
    EXPECT_EQ(rig.events.take(), (Events{{"clock_source_changed", Json{{"from", "monotonic"},
                                                                       {"to", "server"},
                                                                       {"reason", "observation_fresh"},
                                                                       {"observation_age_seconds", 0},
                                                                       {"server_projected_utc", logged(clockStart + 620s)},
                                                                       {"trusted_utc", logged(clockStart + 620s)}}},
                                         {"clock_reanchored", Json{{"wall_utc", logged(clockStart + 620s)},
                                                                   {"previous_trusted_utc", logged(clockStart + 20s)},
                                                                   {"server_projected_utc", logged(clockStart + 620s)},
                                                                   {"drift_seconds", 600},
                                                                   {"source", "server_date"},
                                                                   {"observation_age_seconds", 0},
                                                                   {"episode", 1}}},
                                         {"clock_tamper_cleared", Json{{"reason", "reanchored"},
                                                                       {"episode", 1},
                                                                       {"wall_utc", logged(clockStart + 620s)},
                                                                       {"trusted_utc", logged(clockStart + 620s)},
                                                                       {"drift_seconds", 0},
                                                                       {"clamped_samples", 1},
                                                                       {"episode_seconds", 10}}}}));
    const std::vector<std::string> messages = rig.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1], "Clock source changed from monotonic to server (observation_fresh); trusted time "
                           "1740817550.000000.");
    EXPECT_EQ(messages[2], "Clock re-anchored (server_date): trusted time moved 600s forward from 1740816950.000000; "
                           "wall clock 1740817550.000000.");
    EXPECT_EQ(messages[3], "Clock tamper episode 1 cleared (reanchored) after 1 clamped samples.");
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 620s);
}

TEST(TamperResistantClockTest, AStaleObservationSendsTheClockBackToItsMonotonicSource) {
    struct Case {
        const char* name;
        std::chrono::milliseconds advance;    // past the moment the observation is exactly as old as allowed
        std::chrono::milliseconds stampShift; // then the observation's stamp is moved by this much
        std::int64_t ageSeconds;
    };
    const std::vector<Case> cases{
        {"older than the limit", 1ms, 0ms, 900},
        {"stamped later than now", 1s, 906s, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig;
        rig.clock.nowUtc();
        const std::int64_t stamp = rig.raw.monotonicMilliseconds();
        rig.server.set(ServerTimeObservation{clockStart, stamp});
        rig.clock.sample(false);
        ASSERT_EQ(rig.events.takeNames(), std::vector<std::string>{"clock_source_changed"});

        // An age of exactly the limit is still fresh.
        rig.raw.advance(900s);
        rig.clock.sample(false);
        EXPECT_TRUE(rig.events.take().empty());

        rig.raw.advance(c.advance);
        rig.server.set(ServerTimeObservation{clockStart, stamp + c.stampShift.count()});
        rig.clock.sample(false);
        const Events events = rig.events.take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "clock_source_changed");
        EXPECT_EQ(events[0].second["from"], "server");
        EXPECT_EQ(events[0].second["to"], "monotonic");
        EXPECT_EQ(events[0].second["reason"], "observation_stale");
        EXPECT_EQ(events[0].second["observation_age_seconds"], c.ageSeconds);
    }
}

TEST(TamperResistantClockTest, AServerTimeBehindTheHighWaterMarkHoldsTrustedTimeUntilTheProjectionPassesIt) {
    ClockRig rig;
    rig.clock.nowUtc();
    rig.raw.advance(100s);
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 100s);
    rig.server.set(ServerTimeObservation{clockStart + 50s, rig.raw.monotonicMilliseconds()});
    rig.clock.sample(false);
    const Events events = rig.events.take();
    ASSERT_EQ(events.size(), 1u);  // 50 s behind the wall: within the tolerance
    EXPECT_EQ(events[0].second["trusted_utc"], logged(clockStart + 100s));

    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 100s);
    rig.raw.advance(30s);
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 100s);
    rig.raw.advance(30s);
    EXPECT_EQ(rig.clock.nowUtc(), clockStart + 110s);
}

TEST(TamperResistantClockTest, AForcedSampleSavesEvenWhenNothingMovedAndTheFileHoldsOnlyTheMark) {
    testing::TemporaryDirectory root;
    const auto file = root / "state/clock-state.json";
    ClockStateStore store(file);
    testing::FakeNorvaleClock raw(clockStart + 500ms, 1000);
    testing::FakeServerTime server;
    testing::CapturingClockDiagnostics events;
    platform::CapturingLogSink logs;
    TamperResistantClock clock(raw, store, server, events, {}, &logs);

    clock.sample(true);
    EXPECT_EQ(testing::TemporaryDirectory::read(file), R"({"trusted_high_water_utc":"2025-03-01T08:15:30Z"})");
    std::filesystem::remove(file);
    clock.sample(true);
    EXPECT_EQ(testing::TemporaryDirectory::read(file), R"({"trusted_high_water_utc":"2025-03-01T08:15:30Z"})");
    EXPECT_TRUE(logs.lines().empty());

    // The next run, with the wall clock set back an hour, starts where this one left off.
    testing::FakeNorvaleClock setBack(clockStart - 1h, 50);
    TamperResistantClock next(setBack, store, server, events, {}, &logs);
    EXPECT_EQ(next.nowUtc(), clockStart);
}

TEST(TamperResistantClockTest, AFailedSaveIsLoggedAndRetriedByTheNextSample) {
    ClockRig rig;
    rig.store.failWith(platform::FileError{"write_failed", "no space left on device"});
    rig.clock.nowUtc();
    rig.raw.advance(30s);
    rig.clock.sample(false);
    EXPECT_EQ(rig.store.attempts().size(), 1u);
    EXPECT_EQ(rig.messages(), std::vector<std::string>{
                                  "Failed to persist tamper-resistant clock high-water mark: no space left on device"});
    EXPECT_EQ(rig.logs.lines().at(0).level, platform::LogLevel::error);

    rig.store.failWith(std::nullopt);
    rig.raw.advance(1s);
    rig.clock.sample(false);
    EXPECT_EQ(rig.store.saved(), clockStart + 31s);
    rig.clock.sample(false);
    EXPECT_EQ(rig.store.attempts().size(), 2u);  // saved now: nothing more to do
}

TEST(TamperResistantClockTest, TheLimitsComeFromTheMonitoringSettingsBounded) {
    struct Case {
        std::int64_t tolerance, maxAge, budget;
        TamperResistantClock::Limits limits;
    };
    const std::vector<Case> cases{
        {60, 900, 2, {60, 900'000, 2}},
        {0, 0, -5, {1, 1000, 0}},
        {5, 1, 10000, {5, 1000, 3600}},
    };
    for (const Case& c : cases) {
        MonitoringOptions options;
        options.clockTamperToleranceSeconds = c.tolerance;
        options.clockServerTimeMaxAgeSeconds = c.maxAge;
        options.clockOfflineForwardDriftBudgetSecondsPerHour = c.budget;
        EXPECT_EQ(TamperResistantClock::Limits::from(options), c.limits);
    }
}

TEST(TamperResistantClockTest, NowNeverGoesBackAcrossThreadsWhileSamplesMoveTheAnchor) {
    ClockRig rig({.toleranceSeconds = 60, .serverTimeMaxAgeMilliseconds = 900'000, .offlineBudgetSecondsPerHour = 3600});
    std::atomic<std::int64_t> latestReturned{std::numeric_limits<std::int64_t>::min()};
    std::atomic<bool> wentBack{false};
    std::atomic<bool> stop{false};

    std::vector<std::jthread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Whatever any thread had been handed before this call began is a lower bound.
                const std::int64_t before = latestReturned.load();
                const std::int64_t now = rig.clock.nowUtc().time_since_epoch().count();
                if (now < before) wentBack = true;
                std::int64_t seen = latestReturned.load();
                while (seen < now && !latestReturned.compare_exchange_weak(seen, now)) {
                }
            }
        });
    }
    std::jthread sampler([&] {
        // The wall clock wanders both ways, the budget moves the anchor forward, a server
        // observation moves it back.
        for (int i = 0; !stop; ++i) {
            rig.raw.advance(7ms);
            rig.raw.shiftWall(i % 3 == 0 ? std::chrono::microseconds(40s) : std::chrono::microseconds(-20s));
            if (i % 5 == 0) rig.server.set(ServerTimeObservation{clockStart, rig.raw.monotonicMilliseconds()});
            if (i % 7 == 0) rig.server.set(std::nullopt);
            rig.clock.sample(i % 11 == 0);
        }
    });
    readers.clear();
    stop = true;
    sampler.join();
    EXPECT_FALSE(wentBack);
}

}  // namespace
}  // namespace norvale::daemon
