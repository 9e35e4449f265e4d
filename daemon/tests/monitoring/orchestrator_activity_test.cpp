// Activity, foreground and console-session accounting of the orchestrator, with the real engine
// and device-lock coordinator: which engine events, coordinator calls and diagnostic lines each
// change of the console, the activity probe and the session agent's reports gives.

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lock_clock/device_lock_state_file.hpp"
#include "norvale/contracts/diagnostic_timestamp.hpp"
#include "orchestrator_fixture.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The real engine library with a window on its events: it keeps every submitted event with the
// engine's answer, and can refuse the next submissions of one event type or the next snapshot
// exports (a refusal returns an error code with no document, as the host may meet it).
class EventWindowLibrary final : public ForwardingEngineLibrary {
public:
    struct Submission {
        std::string eventType;
        std::string source;
        std::string subject;
        std::optional<std::int64_t> processId;  // foreground changes only
        std::optional<std::string> primaryReasonCode;  // none when refused or when the engine gave none
        bool accepted = false;
    };

    explicit EventWindowLibrary(PolicyCoreLibrary& inner) : ForwardingEngineLibrary(inner) {}

    void refuseNext(std::string eventType, int count) {
        std::lock_guard lock(mutex_);
        refusals_[std::move(eventType)] = count;
    }
    void refuseExports(int count) {
        std::lock_guard lock(mutex_);
        refusedExports_ = count;
    }
    std::vector<Submission> submissions() const {
        std::lock_guard lock(mutex_);
        return submissions_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        submissions_.clear();
    }

    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override {
        const Json document = Json::parse(std::string(reinterpret_cast<const char*>(event), length));
        const Json& payload = document.at("payload");
        std::optional<std::int64_t> processId;
        if (payload.contains("process_id")) processId = payload.at("process_id").get<std::int64_t>();
        Submission submission{.eventType = document.at("event_type"),
                              .source = document.at("source"),
                              .subject = payload.value("subject_platform_id", ""),
                              .processId = processId,
                              .primaryReasonCode = std::nullopt};
        std::int32_t code = 3;
        {
            std::lock_guard lock(mutex_);
            auto refusal = refusals_.find(submission.eventType);
            if (refusal != refusals_.end() && refusal->second > 0) {
                --refusal->second;
                submissions_.push_back(submission);
                return code;
            }
        }
        code = inner_.submitEvent(handle, event, length, out);
        if (code == 0 && out->pointer != nullptr) {
            const Json answer = Json::parse(std::string(reinterpret_cast<const char*>(out->pointer), out->length));
            submission.accepted = true;
            if (answer.contains("primary_reason_code") && answer.at("primary_reason_code").is_string()) {
                submission.primaryReasonCode = answer.at("primary_reason_code").get<std::string>();
            }
        }
        std::lock_guard lock(mutex_);
        submissions_.push_back(std::move(submission));
        return code;
    }
    std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) override {
        {
            std::lock_guard lock(mutex_);
            if (refusedExports_ > 0) {
                --refusedExports_;
                return 3;
            }
        }
        return inner_.exportSnapshot(handle, out);
    }
    void freeBuffer(std::uint8_t* pointer, std::size_t length) override {
        if (pointer != nullptr) inner_.freeBuffer(pointer, length);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> refusals_;
    int refusedExports_ = 0;
    std::vector<Submission> submissions_;
};

// What a test expects of one submission.
struct Submitted {
    std::string eventType;
    std::string source;
    std::string subject;
    std::optional<std::int64_t> processId{};

    bool operator==(const Submitted&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Submitted& s) {
        out << s.eventType << "/" << s.source << "/" << s.subject;
        if (s.processId) out << "/pid " << *s.processId;
        return out;
    }
};

ConsoleSession sessionOf(std::uint32_t uid, bool onConsole, bool screenLocked = false) {
    return {.uid = uid, .userName = "user" + std::to_string(uid), .onConsole = onConsole,
            .screenLocked = screenLocked, .loginDone = true, .sessionId = uid};
}

// A console on which the child stands in `state`.
std::vector<ConsoleSession> consoleWithChildIn(std::string_view state) {
    if (state == "on_console") return {sessionOf(kChildUid, true)};
    if (state == "screen_locked") return {sessionOf(kChildUid, true, true)};
    if (state == "background") return {sessionOf(kChildUid, false), sessionOf(1002, true)};
    return {sessionOf(1002, true)};  // "not_signed_in"
}

class ActivityTest : public OrchestratorTest {
protected:
    ActivityTest() {
        host = engineOver(window);
    }

    // The engine goes before the library window it calls through.
    ~ActivityTest() override {
        enforcer.release();
        orchestrator.reset();
        host.reset();
    }

    // The orchestrator with every collaborator, a person account starting at uid 1000, and
    // `consoleUser` as the console reader's fallback.
    MonitorOrchestrator& startWith(std::function<std::optional<std::uint32_t>()> consoleUser = {}) {
        auto d = dependencies();
        d.firstPersonUid = 1000;
        d.consoleUserUid = std::move(consoleUser);
        orchestrator = std::make_unique<MonitorOrchestrator>(d);
        return *orchestrator;
    }

    void watchChild(std::optional<Json> screenTimePolicy = std::nullopt) {
        writePolicy(policyBundle({appRule("game")}, kChild, std::move(screenTimePolicy)));
    }

    std::vector<Submitted> submitted() const {
        std::vector<Submitted> out;
        for (const auto& s : window.submissions()) out.push_back({s.eventType, s.source, s.subject, s.processId});
        return out;
    }

    // A real cycle of the child that asked for a lock and has not seen it yet, read by the
    // coordinator when it is built.
    void seedLockAwaited() {
        DeviceLockSubjectState cycle{.usageDate = "2026-03-14",
                                     .phase = DeviceLockPhase::awaitingUnlock,
                                     .lockAtUtc = kMorning - minutes(1)};
        DeviceLockStateFile::write(paths.deviceLockStateFile, {{std::string(kChild), cycle}},
                                   platform::Logger("com.norvale.vantor.mr", "test", logSink));
    }

    std::vector<std::string> errorLines() const {
        std::vector<std::string> out;
        for (const auto& line : logSink.lines()) {
            if (line.level == platform::LogLevel::error) out.push_back(line.message);
        }
        return out;
    }

    EventWindowLibrary window{linkedLibrary};
};

// ---- console sessions ----

struct TransitionRow {
    std::optional<std::string> previous;  // none: the child's first reconciliation
    std::string next;
    std::optional<std::string> engineEvent;
    bool coordinatorTold;
    std::optional<std::string> recordedEventType;  // none: no "session_lock_state_changed" line
};

void PrintTo(const TransitionRow& row, std::ostream* out) {
    *out << row.previous.value_or("first") << " -> " << row.next;
}

class SessionTransitionTest : public ActivityTest, public ::testing::WithParamInterface<TransitionRow> {};

TEST_P(SessionTransitionTest, GivesExactlyItsEventCoordinatorCallAndRecord) {
    const TransitionRow& row = GetParam();
    watchChild();
    seedLockAwaited();
    auto& orchestrator = startWith();
    if (row.previous) {
        console.set(consoleWithChildIn(*row.previous));
        orchestrator.reconcileSessionAccounting(at(0));
    }
    const auto recordsBefore = payloads("session_lock_state_changed").size();
    window.forget();

    console.set(consoleWithChildIn(row.next));
    orchestrator.reconcileSessionAccounting(at(10));

    const auto submissions = window.submissions();
    if (row.engineEvent) {
        ASSERT_THAT(submitted(), ElementsAre(Submitted{*row.engineEvent, "console_session", std::string(kChild)}));
    } else {
        EXPECT_THAT(submitted(), IsEmpty());
    }

    const auto records = payloads("session_lock_state_changed");
    if (!row.recordedEventType) {
        EXPECT_EQ(records.size(), recordsBefore);
    } else {
        ASSERT_EQ(records.size(), recordsBefore + 1);
        const Json& record = records.back();
        const std::string decision =
            row.engineEvent ? submissions.front().primaryReasonCode.value_or("applied") : "unchanged";
        EXPECT_EQ(record, Json({{"user_sid", "1001"},
                                {"subject_platform_id", "1001"},
                                {"is_locked", row.next != "on_console"},
                                {"lock_source", row.next},
                                {"event_type", *row.recordedEventType},
                                {"observed_utc", contracts::DiagnosticTimestamp::string(at(10))},
                                {"decision", decision}}));
    }

    // Told by the orchestrator, the coordinator has already seen the lock when the agent reports it.
    const auto disposition = deviceLock->observeSessionLocked(kChild, "em", at(20));
    EXPECT_EQ(disposition, row.coordinatorTold ? LockEdgeDisposition::alreadyArmed : LockEdgeDisposition::armed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SessionTransitionTest,
    ::testing::Values(
        TransitionRow{std::nullopt, "on_console", "session_unlocked", false, "session_unlocked"},
        TransitionRow{std::nullopt, "background", "session_locked", false, "session_locked"},
        TransitionRow{std::nullopt, "not_signed_in", "session_locked", false, "session_locked"},
        TransitionRow{"on_console", "screen_locked", "session_locked", true, "session_locked"},
        TransitionRow{"on_console", "background", "session_locked", true, "session_locked"},
        TransitionRow{"on_console", "not_signed_in", "session_locked", true, "session_locked"},
        TransitionRow{"background", "on_console", "session_unlocked", false, "session_unlocked"},
        TransitionRow{"screen_locked", "on_console", "session_unlocked", false, "session_unlocked"},
        TransitionRow{"screen_locked", "background", std::nullopt, false, "session_locked"},
        TransitionRow{"not_signed_in", "screen_locked", std::nullopt, false, "session_locked"},
        TransitionRow{"on_console", "on_console", std::nullopt, false, std::nullopt},
        TransitionRow{"background", "background", std::nullopt, false, std::nullopt}),
    [](const ::testing::TestParamInfo<TransitionRow>& info) {
        return info.param.previous.value_or("first") + "_to_" + info.param.next;
    });

TEST_F(ActivityTest, FailedUnlockIsRetriedNextRunAndRecordedOnlyThen) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    window.refuseNext("session_unlocked", 1);

    orchestrator.reconcileSessionAccounting(at(0));
    EXPECT_THAT(payloads("session_lock_state_changed"), IsEmpty());
    ASSERT_EQ(errorLines().size(), 1u);
    EXPECT_THAT(errorLines()[0], HasSubstr("Session accounting submit failed for 1001: "));

    orchestrator.reconcileSessionAccounting(at(5));
    orchestrator.reconcileSessionAccounting(at(10));  // stored now: nothing more
    EXPECT_THAT(submitted(), ElementsAre(Submitted{"session_unlocked", "console_session", "1001"},
                                         Submitted{"session_unlocked", "console_session", "1001"}));
    const auto records = payloads("session_lock_state_changed");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("observed_utc"), contracts::DiagnosticTimestamp::string(at(5)));
}

TEST_F(ActivityTest, UnreadableConsoleOrNoProbeReconcilesNothing) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(std::nullopt);
    orchestrator.reconcileSessionAccounting(at(0));
    EXPECT_EQ(orchestrator.isMonitoredChildActive(), std::nullopt);
    EXPECT_FALSE(orchestrator.isSessionOnConsoleUnlocked(kChild));

    auto d = dependencies();
    d.consoleSessionProbe = nullptr;
    MonitorOrchestrator withoutProbe(d);
    withoutProbe.reconcileSessionAccounting(at(1));
    EXPECT_EQ(withoutProbe.isMonitoredChildActive(), std::nullopt);
    EXPECT_EQ(withoutProbe.consumeMonitoredChildActivity(), std::nullopt);
    EXPECT_FALSE(withoutProbe.isSessionOnConsoleUnlocked(kChild));

    EXPECT_THAT(submitted(), IsEmpty());
    EXPECT_THAT(payloads("session_lock_state_changed"), IsEmpty());
}

TEST_F(ActivityTest, OnConsoleUnlockedAnswersForAnyAccount) {
    auto& orchestrator = startWith();
    console.set(std::vector{sessionOf(1002, true), sessionOf(kChildUid, false)});
    EXPECT_TRUE(orchestrator.isSessionOnConsoleUnlocked("1002"));  // not watched, still answered
    EXPECT_FALSE(orchestrator.isSessionOnConsoleUnlocked(kChild));
    console.set(std::vector{sessionOf(1002, true, true)});
    EXPECT_FALSE(orchestrator.isSessionOnConsoleUnlocked("1002"));
}

// ---- the child-activity latch ----

TEST_F(ActivityTest, WithoutWatchedChildActivityIsFalseWhenTheConsoleReads) {
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));  // on console, but no policy guards anyone
    EXPECT_EQ(orchestrator.isMonitoredChildActive(), false);
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), false);
}

TEST_F(ActivityTest, UnlockEdgeLatchesActivityUntilItIsConsumed) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("background"));
    EXPECT_EQ(orchestrator.isMonitoredChildActive(), false);

    orchestrator.observeSessionLockEdge("1002", {.edge = "unlocked", .observedUtc = at(0)});  // not watched
    orchestrator.observeSessionLockEdge(kChild, {.edge = "locked", .observedUtc = at(0)});
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), false);

    orchestrator.observeSessionLockEdge(kChild, {.edge = "unlocked", .observedUtc = at(1)});
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), true);  // the child has left meanwhile
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), false);

    console.set(consoleWithChildIn("on_console"));
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), true);  // the current state only
    EXPECT_THAT(submitted(), IsEmpty());  // an edge submits nothing
}

TEST_F(ActivityTest, ChildSeenOnConsoleByAccountingIsLatched) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    orchestrator.reconcileSessionAccounting(at(0));
    console.set(consoleWithChildIn("screen_locked"));
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), true);
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), false);

    // A latched value is dropped when the console cannot be read.
    orchestrator.observeSessionLockEdge(kChild, {.edge = "unlocked", .observedUtc = at(1)});
    console.set(std::nullopt);
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), std::nullopt);
    console.set(consoleWithChildIn("screen_locked"));
    EXPECT_EQ(orchestrator.consumeMonitoredChildActivity(), false);
}

// ---- the daemon's own activity probe ----

TEST_F(ActivityTest, ProbeForegroundOfAPersonIsSubmittedOncePerChange) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(std::nullopt);  // keep the console's events out of the way
    inspector.putChild(40, "/usr/bin/game");
    inspector.putChild(41, "/usr/bin/editor");

    activity.set(40, std::nullopt);
    orchestrator.handleUserActivity(at(0), 60);
    orchestrator.handleUserActivity(at(2), 60);
    activity.set(41, std::nullopt);
    orchestrator.handleUserActivity(at(4), 60);

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "activity_probe", "1001", 40},
                                         Submitted{"foreground_app_changed", "activity_probe", "1001", 41}));
    EXPECT_EQ(payloads("companion_pipe_request").front(), Json({{"command", "foreground_changed"},
                                                                {"foreground_process_id", 40},
                                                                {"user_sid", "1001"},
                                                                {"source", "activity_probe"}}));
}

TEST_F(ActivityTest, SystemProcessInFrontClearsEveryForeground) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(std::nullopt);
    inspector.putChild(40, "/usr/bin/game");
    inspector.put({.processId = 7, .owner = 999, .executablePath = "/usr/sbin/greeter"});
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, std::nullopt, 60, at(0));
    window.forget();

    activity.set(7, std::nullopt);
    orchestrator.handleUserActivity(at(2), 60);
    orchestrator.handleUserActivity(at(4), 60);  // nobody has it any more: nothing to clear

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "activity_probe", "1001"}));
    const Json cleared = payloads("companion_pipe_request").back();
    EXPECT_FALSE(cleared.contains("foreground_process_id"));
    EXPECT_EQ(cleared.at("source"), "activity_probe");
}

TEST_F(ActivityTest, ProbeThatCannotTellTheForegroundLeavesAgentReportsAndStillMeasuresIdle) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(std::nullopt);
    inspector.putChild(40, "/usr/bin/game");
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 0.0, 60, at(0));
    window.forget();

    activity.set(std::nullopt, 120.0);  // the login manager's probe: idle time, no foreground
    orchestrator.handleUserActivity(at(2), 60);

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"session_idle_started", "activity_probe", "1001"}));
}

// ---- the session agent's reports ----

TEST_F(ActivityTest, ReportOfAnAgentWhoseUserIsNotInFrontIsDropped) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    orchestrator.reconcileSessionAccounting(at(0));
    window.forget();
    inspector.putChild(50, "/usr/bin/game", 1002);

    orchestrator.ingestCompanionActivity(std::string("1002"), 50, 500.0, 60, at(1));

    EXPECT_THAT(submitted(), IsEmpty());
    EXPECT_THAT(payloads("companion_pipe_request"), IsEmpty());
}

TEST_F(ActivityTest, FallbackConsoleReaderNamingAnotherUserDropsOnlyTheForeground) {
    watchChild();
    console.set(std::vector<ConsoleSession>{});  // nobody in front as far as the session list tells
    auto& orchestrator = startWith([] { return std::optional<std::uint32_t>(1002); });
    inspector.putChild(40, "/usr/bin/game");

    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 0.0, 60, at(0));
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 0.0, 60, at(1));

    // Without a process id the change is submitted each time it is reported.
    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001"},
                                         Submitted{"foreground_app_changed", "companion_activity", "1001"}));
}

TEST_F(ActivityTest, FallbackConsoleReaderNamingTheSubjectKeepsTheForeground) {
    watchChild();
    console.set(std::vector<ConsoleSession>{});
    auto& orchestrator = startWith([] { return std::optional<std::uint32_t>(kChildUid); });
    inspector.putChild(40, "/usr/bin/game");

    orchestrator.ingestCompanionActivity(std::string(kChild), 40, std::nullopt, 60, at(0));

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001", 40}));
}

TEST_F(ActivityTest, ForegroundZeroIsSubmittedAndTheChildsFinderAnchorsScreenTime) {
    watchChild(Json{{"device_daily_limit_minutes", 60}});
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    inspector.put({.processId = 60, .owner = kChildUid, .executablePath = "/usr/bin/editor", .creationUtc = kMorning});
    inspector.put({.processId = 61, .owner = 1002, .executablePath = "/usr/bin/finder", .creationUtc = kMorning,
                   .appName = "Finder"});
    inspector.put({.processId = 62, .owner = kChildUid, .executablePath = "/usr/bin/finder", .creationUtc = kMorning,
                   .appName = "finder"});

    orchestrator.ingestCompanionActivity(std::string(kChild), 0, std::nullopt, 60, at(0));

    const auto foreground = payloads("companion_pipe_request");
    ASSERT_EQ(foreground.size(), 1u);
    EXPECT_EQ(foreground[0].at("foreground_process_id"), 0);
    EXPECT_EQ(foreground[0].at("source"), "companion_activity");
    EXPECT_EQ(payloads("screen_time_activity_tracked"),
              std::vector<Json>{Json({{"source", "companion_activity"},
                                      {"user_sid", "1001"},
                                      {"process_id", 62},
                                      {"raw_process_name", "finder"},
                                      {"activity_started_utc", contracts::DiagnosticTimestamp::string(at(0))},
                                      {"observed_utc", contracts::DiagnosticTimestamp::string(at(0))}})});
}

TEST_F(ActivityTest, ScreenTimeIsRecordedOnlyWhenTheEngineChanged) {
    watchChild(Json{{"device_daily_limit_minutes", 60}});
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    inspector.putChild(40, "/usr/bin/game");

    orchestrator.ingestCompanionActivity(std::string(kChild), 40, std::nullopt, 60, at(0));
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, std::nullopt, 60, at(5));

    const auto tracked = payloads("screen_time_activity_tracked");
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].at("process_id"), 40);
    EXPECT_EQ(tracked[0].at("raw_process_name"), "");
}

TEST_F(ActivityTest, FailedScreenTimeAnchorIsLoggedAndTheIdleStepStillRuns) {
    watchChild(Json{{"device_daily_limit_minutes", 60}});
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    inspector.putChild(40, "/usr/bin/game");
    window.refuseExports(10);

    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 90.0, 60, at(0));

    EXPECT_THAT(payloads("screen_time_activity_tracked"), IsEmpty());
    ASSERT_FALSE(errorLines().empty());
    EXPECT_THAT(errorLines().back(), HasSubstr("Screen-time anchor failed for 1001 (companion_activity): "));
    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001", 40},
                                         Submitted{"session_idle_started", "activity_probe", "1001"}));
}

TEST_F(ActivityTest, IdleAtTheThresholdStartsForEveryCandidateAndTheNextLowerEndsIt) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(std::vector<ConsoleSession>{});  // nobody known in front: every agent's report counts
    inspector.putChild(40, "/usr/bin/game");
    inspector.putChild(50, "/usr/bin/game", 1002);

    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 5.0, 5.0, at(0));
    orchestrator.ingestCompanionActivity(std::string("1002"), 50, 7.0, 5.0, at(1));
    orchestrator.ingestCompanionActivity(std::string("1002"), 50, 4.9, 5.0, at(2));

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001", 40},
                                         Submitted{"session_idle_started", "activity_probe", "1001"},
                                         Submitted{"foreground_app_changed", "companion_activity", "1001"},
                                         Submitted{"foreground_app_changed", "companion_activity", "1002", 50},
                                         Submitted{"session_idle_started", "activity_probe", "1002"},
                                         Submitted{"session_idle_ended", "activity_probe", "1001"},
                                         Submitted{"session_idle_ended", "activity_probe", "1002"}));
}

TEST_F(ActivityTest, ReportWithoutIdleSecondsMeasuresWithTheProbe) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(std::vector<ConsoleSession>{});
    inspector.putChild(40, "/usr/bin/game");

    activity.set(std::nullopt, 61.0);
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, std::nullopt, 60, at(0));
    activity.set(std::nullopt, std::nullopt);  // no measurement at all: idle left as it is
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, std::nullopt, 60, at(1));

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001", 40},
                                         Submitted{"session_idle_started", "activity_probe", "1001"}));
}

TEST_F(ActivityTest, ReportWithoutSubjectTakesTheForegroundOwner) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(std::vector<ConsoleSession>{});
    inspector.putChild(40, "/usr/bin/game");

    orchestrator.ingestCompanionActivity(std::nullopt, 40, std::nullopt, 60, at(0));
    orchestrator.ingestCompanionActivity(std::string(), 41, std::nullopt, 60, at(1));  // empty subject: idle only

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001", 40}));
}

TEST_F(ActivityTest, AnAgentsForegroundCountsOnlyWhenTheProcessIsItsOwnUsers) {
    watchChild(Json{{"device_daily_limit_minutes", 60}});
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    inspector.putChild(40, "/usr/bin/game");
    inspector.putChild(41, "/usr/bin/game", 1002);                                // another child's
    inspector.put({.processId = 42, .owner = 0, .executablePath = "/usr/bin/Xorg"});  // root's
    // 43 has ended, or never was.

    for (const std::int64_t pid : {41, 42, 43, 40}) {
        orchestrator.ingestCompanionActivity(std::string(kChild), pid, std::nullopt, 60, at(0));
    }

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001"},
                                         Submitted{"foreground_app_changed", "companion_activity", "1001"},
                                         Submitted{"foreground_app_changed", "companion_activity", "1001"},
                                         Submitted{"foreground_app_changed", "companion_activity", "1001", 40}));
    for (const Json& tracked : payloads("screen_time_activity_tracked")) {
        EXPECT_EQ(tracked.at("process_id"), 40) << "only the child's own process anchors its screen time";
    }
}

TEST_F(ActivityTest, TheDaemonsOwnIdleReadingComesBeforeTheAgents) {
    watchChild();
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    inspector.putChild(40, "/usr/bin/game");

    activity.set(std::nullopt, 0.0);  // the login manager saw input just now
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 900.0, 60, at(0));
    activity.set(std::nullopt, 61.0);  // and now none for a minute, whatever the agent says
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 0.0, 60, at(1));
    activity.set(std::nullopt, std::nullopt);  // no reading of its own: the agent's word
    orchestrator.ingestCompanionActivity(std::string(kChild), 40, 0.0, 60, at(2));

    EXPECT_THAT(submitted(), ElementsAre(Submitted{"foreground_app_changed", "companion_activity", "1001", 40},
                                         Submitted{"session_idle_started", "activity_probe", "1001"},
                                         Submitted{"session_idle_ended", "activity_probe", "1001"}));
}

TEST_F(ActivityTest, WithoutAnAgentTheIdleReadingReachesTheChildAtTheScreen) {
    struct Case {
        const char* name;
        std::vector<ConsoleSession> console;
        bool idleStarted;
    };
    ConsoleSession remote = sessionOf(kChildUid, true);
    remote.remote = true;
    const Case cases[] = {
        {"at the screen", consoleWithChildIn("on_console"), true},
        {"at the screen, locked", consoleWithChildIn("screen_locked"), true},
        {"behind another user", consoleWithChildIn("background"), false},
        {"remote: the reading is not its session's", {remote}, false},
    };
    watchChild();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& orchestrator = startWith();
        window.forget();
        console.set(c.console);
        activity.set(std::nullopt, 120.0);
        orchestrator.handleUserActivity(at(2), 60);

        std::vector<Submitted> idle;
        for (const auto& submission : submitted()) {
            if (submission.eventType.starts_with("session_idle")) idle.push_back(submission);
        }
        if (c.idleStarted) {
            EXPECT_THAT(idle, ElementsAre(Submitted{"session_idle_started", "activity_probe", "1001"}));
        } else {
            EXPECT_THAT(idle, IsEmpty());
        }
    }
}

// ---- the cloud edge-event tracker ----

TEST_F(ActivityTest, StatusesOfWatchedChildrenOnlyReachTheEventTracker) {
    watchChild();
    withEventTracker = true;
    auto& orchestrator = startWith();
    PolicyCoreStatusSnapshot exhausted;
    exhausted.subjectPlatformId = "1002";
    exhausted.targets.push_back(
        {"app:game", "blocked", "blocked_quota_exhausted", 600, 0, std::nullopt, "app", "Game"});

    orchestrator.observeChildStatusForVantorEvents("1002", exhausted, at(0));
    EXPECT_THAT(outbox->pendingEvents(), IsEmpty());

    exhausted.subjectPlatformId = std::string(kChild);
    orchestrator.observeChildStatusForVantorEvents(kChild, exhausted, at(1));
    EXPECT_FALSE(outbox->pendingEvents().empty());
}

TEST_F(ActivityTest, SessionAccountingShowsTheConsoleToTheEventTracker) {
    withEventTracker = true;
    auto& orchestrator = startWith();
    console.set(consoleWithChildIn("on_console"));
    orchestrator.reconcileSessionAccounting(at(0));
    EXPECT_FALSE(outbox->pendingEvents().empty());
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
