// Process stops and snapshot batches through norvale_core_submit_event: what each observation
// yields, which running processes a batch speaks for, and how the active set is made to agree with
// it (vanished processes removed, new ones added, reused process ids replaced, processes back after
// their lease ran out counted from their return).
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "c_engine.hpp"
#include "expected_actions.hpp"

namespace norvale::policy::testing_c_engine {
namespace {

const std::string kTen = "2024-03-09T10:00:00Z";

Process seen(std::int32_t pid, std::string name, std::optional<std::string> path, std::string subject = "1001",
             std::optional<std::string> started = kTen) {
    Process p;
    p.pid = pid;
    p.name = std::move(name);
    p.path = std::move(path);
    p.trusted = true;
    p.subject = std::move(subject);
    p.started = std::move(started);
    return p;
}

Process game(std::int32_t pid, std::string subject = "1001") { return seen(pid, "game", "/opt/game/game", subject); }
Process chess(std::int32_t pid, std::string subject = "1001") {
    return seen(pid, "chess", "/usr/games/chess", subject);
}
Process terminal(std::int32_t pid) { return seen(pid, "terminal", "/usr/bin/terminal"); }

// Two processes of child 1001 (game 1, chess 2) and one of child 1003 (game 3), all started at ten.
std::vector<Process> family() { return {game(1), chess(2), game(3, "1003")}; }

void launch_family(CEngine& engine) {
    for (const Process& p : family()) {
        const json result = engine.start(p, kTen);
        ASSERT_EQ(result.at("disposition"), "applied") << p.pid;
        ASSERT_EQ(result.at("actions"), json::array()) << p.pid;
    }
    ASSERT_EQ(engine.active_ids(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(ProcessStopped, AnUnknownProcessIdIsAnsweredWithoutChange) {
    CEngine engine("family.json");
    launch_family(engine);
    const json result = engine.stop(99, kTen);
    EXPECT_EQ(result.at("disposition"), "applied");
    EXPECT_EQ(result.at("primary_reason_code"), "allowed_tracking_started");
    EXPECT_EQ(result.at("state_changed"), false);
    EXPECT_EQ(result.at("snapshot_dirty"), false);
    EXPECT_EQ(result.at("actions"), json::array());
    EXPECT_EQ(engine.active_ids(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(ProcessStopped, AccountsUpToTheStopAndClosesTheSessionsItWasTheLastOf) {
    CEngine engine("family.json");
    launch_family(engine);
    const auto& runtime = engine.engine().runtime();

    EXPECT_EQ(engine.stop(2, "2024-03-09T10:10:00Z").at("state_changed"), true);
    EXPECT_EQ(engine.used_seconds("1001", "app:chess"), 600);
    EXPECT_FALSE(runtime.active_app_sessions.contains("1001|app:chess"));
    EXPECT_EQ(runtime.active_group_sessions.at("1001|group:games").runtime_ids, std::set<std::int32_t>{1});
    EXPECT_EQ(engine.foreground("1001"), 1);

    engine.stop(1, "2024-03-09T10:20:00Z");
    EXPECT_FALSE(runtime.active_group_sessions.contains("1001|group:games"));
    EXPECT_FALSE(runtime.active_screen_sessions.contains("1001"));
    EXPECT_EQ(engine.foreground("1001"), std::nullopt);
    EXPECT_EQ(engine.used_seconds("1001", "group:games"), 1200);
    EXPECT_EQ(engine.active_ids(), std::vector<std::int32_t>{3});
}

TEST(SnapshotBatch, ASweepAddsNewProcessesRemovesVanishedOnesAndChangesNothingWhenRepeated) {
    CEngine engine("family.json");
    launch_family(engine);
    const std::vector<Process> observed{game(1), game(4, "1003"), game(5, "1002")};

    const json first = engine.batch("sweep", observed, kTen);
    EXPECT_EQ(first.at("disposition"), "applied");
    EXPECT_EQ(first.at("primary_reason_code"), "allowed_tracking_started");
    EXPECT_EQ(first.at("reason_codes"), json::array({"allowed_tracking_started"}));
    EXPECT_EQ(first.at("state_changed"), true);
    EXPECT_EQ(first.at("actions"), json::array());
    EXPECT_EQ(engine.active_ids(), (std::vector<std::int32_t>{1, 4, 5}));

    const auto& active = engine.engine().runtime().active_processes;
    EXPECT_EQ(active.at(4).subject_platform_id, "1003");
    EXPECT_EQ(active.at(4).app.rule_key, "app:game");
    EXPECT_EQ(active.at(1).process_started_at, *parse_utc(kTen));
    // A child first seen in a batch gets its process as foreground.
    EXPECT_EQ(engine.foreground("1002"), 5);
    EXPECT_FALSE(engine.engine().runtime().active_app_sessions.contains("1001|app:chess"));

    const json again = engine.batch("sweep", observed, kTen);
    EXPECT_EQ(again.at("state_changed"), false);
    EXPECT_EQ(engine.active_ids(), (std::vector<std::int32_t>{1, 4, 5}));
}

struct ScopeCase {
    std::string name;
    std::string scope;
    std::optional<std::string> subject;
    std::vector<Process> observed;
    std::vector<std::int32_t> left;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class BatchScope : public testing::TestWithParam<ScopeCase> {};

TEST_P(BatchScope, RemovesOnlyTheProcessesOfTheChildrenItSpeaksFor) {
    const ScopeCase& c = GetParam();
    CEngine engine("family.json");
    launch_family(engine);
    engine.batch(c.scope, c.observed, kTen, c.subject);
    EXPECT_EQ(engine.active_ids(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, BatchScope,
    testing::Values(
        ScopeCase{"single_subject_of_the_allowed", "single_subject", std::nullopt, {game(1)}, {1, 3}},
        ScopeCase{"scope_in_capitals", "SINGLE_Subject", std::nullopt, {game(1)}, {1, 3}},
        ScopeCase{"single_subject_named_without_observations", "single_subject", " 1003 ", {}, {1, 2}},
        // A blocked observation does not bring its child into scope; the batch's own subject does.
        ScopeCase{"single_subject_all_blocked_unnamed", "single_subject", std::nullopt, {terminal(1)}, {1, 2, 3}},
        ScopeCase{"single_subject_all_blocked_named", "single_subject", "1001", {terminal(1)}, {3}},
        ScopeCase{"sweep_all_blocked", "sweep", std::nullopt, {terminal(1)}, {}},
        ScopeCase{"any_other_scope_is_a_sweep", "full", std::nullopt, {game(3, "1003")}, {3}}),
    [](const auto& info) { return info.param.name; });

struct ReuseCase {
    std::string name;
    Process observed;
    std::string subject;   // of the record afterwards
    std::string rule_key;  // of the record afterwards
    std::string gone;      // the app session that closed; empty when none
    bool changed;
};

void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class ReusedProcessId : public testing::TestWithParam<ReuseCase> {};

TEST_P(ReusedProcessId, ReplacesTheRecordWhenTheChildOrProgramDiffers) {
    const ReuseCase& c = GetParam();
    CEngine engine("family.json");
    launch_family(engine);
    // Everything running is observed again, the process under the reused id as the case has it.
    std::vector<Process> observed = family();
    for (Process& p : observed) {
        if (p.pid == c.observed.pid) p = c.observed;
    }
    const json result = engine.batch("sweep", observed, kTen);
    const ActiveProcess& record = engine.engine().runtime().active_processes.at(c.observed.pid);
    EXPECT_EQ(record.subject_platform_id, c.subject);
    EXPECT_EQ(record.app.rule_key, c.rule_key);
    if (!c.gone.empty()) {
        EXPECT_FALSE(engine.engine().runtime().active_app_sessions.contains(c.gone));
    }
    EXPECT_EQ(result.at("state_changed"), c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Reconciling, ReusedProcessId,
    testing::Values(ReuseCase{"other_child", chess(3, "1001"), "1001", "app:chess", "1003|app:game", true},
                    ReuseCase{"other_program", chess(1, "1001"), "1001", "app:chess", "1001|app:game", true},
                    // Child and rule agree: the record, with its start, is kept as it is.
                    ReuseCase{"same_program_later_start", seen(1, "game", "/opt/game/game", "1001",
                                                               "2024-03-09T09:59:00Z"),
                              "1001", "app:game", "", false}),
    [](const auto& info) { return info.param.name; });

const Target kGame{"app:game", "Game"};
const Target kGames{"group:games", "Games"};
const Target kTool{"app:tool", "Tool"};
const Target kTerminal{"app:terminal", "Terminal"};
const Target kPaint{"app:paint", "Paint"};
const Target kScreen{"screen:device", "Laptop"};

struct ObservationCase {
    std::string name;
    std::vector<Process> observed;
    std::string reason;  // the batch's primary reason
    json actions = json::array();
    std::vector<std::int32_t> active;  // after the batch
    std::vector<Process> launched;     // before the batch, each at its own start
    std::string at = kTen;
    bool locked = false;
    std::string fixture = "family.json";

    ObservationCase& yields(json list) { actions = std::move(list); return *this; }
    ObservationCase& leaves(std::vector<std::int32_t> ids) { active = std::move(ids); return *this; }
    ObservationCase& after(Process p) { launched.push_back(std::move(p)); return *this; }
    ObservationCase& decided_at(std::string when) { at = std::move(when); return *this; }
    ObservationCase& while_locked() { locked = true; return *this; }
    ObservationCase& from(std::string bundle) { fixture = std::move(bundle); return *this; }
};

ObservationCase observing(std::string name, std::vector<Process> observed, std::string reason) {
    ObservationCase c;
    c.name = std::move(name);
    c.observed = std::move(observed);
    c.reason = std::move(reason);
    return c;
}

void PrintTo(const ObservationCase& c, std::ostream* os) { *os << c.name; }

class Observation : public testing::TestWithParam<ObservationCase> {};

TEST_P(Observation, YieldsTheActionsOfItsDecision) {
    const ObservationCase& c = GetParam();
    CEngine engine(c.fixture);
    for (const Process& p : c.launched) engine.start(p, p.started.value_or(kTen));
    if (c.locked) engine.engine().runtime().locked_subjects.emplace("1001", *parse_utc(kTen));

    const json result = engine.batch("sweep", c.observed, c.at);
    EXPECT_EQ(result.at("disposition"), "applied");
    EXPECT_EQ(result.at("primary_reason_code"), c.reason);
    EXPECT_EQ(actions_of(result), c.actions) << result.dump(1);
    EXPECT_EQ(engine.active_ids(), c.active);
}

Process at_time(Process p, std::string started) {
    p.started = std::move(started);
    return p;
}

std::vector<ObservationCase> observation_cases() {
    const std::string used_up = "Daily limit exhausted during active session.";
    const std::string prefix = "Executable path matched blocked_path_prefixes.";
    const std::string unresolved = "Executable path could not be resolved.";
    const Process editor_at_eight = at_time(seen(1, "editor", "/usr/bin/editor"), "2024-03-09T08:00:00Z");
    const Target calc{"calc", "calc", "1002"};
    return {
        // A batch gives no warnings: the process is already running.
        observing("allowed_quietly_in_warn_mode", {seen(1, "editor", "/usr/bin/editor")}, "allowed_tracking_started")
            .leaves({1}),
        observing("locked_child_unchecked", {terminal(1)}, "allowed_tracking_started").while_locked().leaves({1}),
        observing("app_limit_used_up", {game(1)}, "blocked_quota_exhausted")
            .after(game(1))
            .decided_at("2024-03-09T11:00:00Z")
            .yields({notice(kGame, "blocked_quota_exhausted", "blocked"),
                     termination(kGame, "blocked_quota_exhausted", {1}, used_up)}),
        observing("group_limit_used_up", {chess(1)}, "blocked_quota_exhausted")
            .after(chess(1))
            .decided_at("2024-03-09T11:30:00Z")
            .yields({notice(kGames, "blocked_quota_exhausted", "blocked"),
                     termination(kGames, "blocked_quota_exhausted", {1}, "Shared group limit exhausted.")}),
        observing("screen_limit_used_up", {editor_at_eight}, "blocked_screen_time_exhausted")
            .after(editor_at_eight)
            .decided_at("2024-03-09T11:00:00Z")
            .yields({notice(kScreen, "blocked_screen_time_exhausted", "blocked"),
                     termination(kScreen, "blocked_screen_time_exhausted", {1}, "Laptop is exhausted for today.")}),
        observing("outside_window", {seen(1, "paint", "/usr/bin/paint")}, "blocked_schedule_window")
            .decided_at("2024-03-09T19:00:00Z")
            .yields({notice(kPaint, "blocked_schedule_window", "blocked"),
                     termination(kPaint, "blocked_schedule_window", {1}, "Outside allowed local time window.")}),
        observing("parent_block", {terminal(1)}, "blocked_policy_override")
            .yields({notice(kTerminal, "blocked_policy_override", "blocked"),
                     termination(kTerminal, "blocked_policy_override", {1}, "Policy blocked_now override is active.")}),
        observing("same_blocked_path_asked_about_once",
                  {seen(5, "tool", "/media/usb/tool"), seen(6, "tool", "/media/usb/tool")}, "blocked_path_prefix")
            .yields({permission(kTool, "blocked_path_prefix", "/media/usb/tool"),
                     notice(kTool, "blocked_path_prefix", "path_blocked"),
                     termination(kTool, "blocked_path_prefix", {5}, prefix),
                     termination(kTool, "blocked_path_prefix", {6}, prefix)}),
        observing("unresolved_paths_only_terminated", {seen(5, "tool", std::nullopt), seen(6, "tool", std::nullopt)},
                  "blocked_missing_executable_path")
            .yields({termination(kTool, "blocked_missing_executable_path", {5}, unresolved),
                     termination(kTool, "blocked_missing_executable_path", {6}, unresolved)}),
        observing("unknown_app_blocked", {seen(7, "calc", "/usr/bin/calc", "1002")}, "blocked_unknown_app_policy")
            .yields({candidate(calc, "blocked_unknown_app_policy", std::nullopt, "/usr/bin/calc"),
                     notice(calc, "blocked_unknown_app_policy", "blocked"),
                     termination(calc, "blocked_unknown_app_policy", {7}, "Unknown app policy blocked this launch.")}),
        observing("unknown_app_tracked", {seen(7, "calc", "/usr/bin/calc")}, "recorded_unknown_app_candidate")
            .yields({candidate({"calc", "calc"}, "recorded_unknown_app_candidate", std::nullopt, "/usr/bin/calc")}),
        // No class default is asked: the child's unknown-app policy ("allow") decides, with no action.
        observing("class_defaults_not_asked", {seen(7, "solitaire", "/usr/games/solitaire")},
                  "allowed_tracking_started")
            .from("family_legacy.json"),
    };
}

INSTANTIATE_TEST_SUITE_P(Decisions, Observation, testing::ValuesIn(observation_cases()),
                         [](const auto& info) { return info.param.name; });

struct ReclassifyCase {
    std::string name;
    Process observed;             // by the second batch, as process 1
    bool policy_replaced = false;  // between the batches: the game allowed under /opt/other only
    std::string reason;           // of the second batch
};

void PrintTo(const ReclassifyCase& c, std::ostream* os) { *os << c.name; }

class RepeatedBatch : public testing::TestWithParam<ReclassifyCase> {};

// The game (allowed by its folder alone) observed sweep after sweep: what a batch judged of a
// process before holds only while the process is observed as it was, under the same policy.
TEST_P(RepeatedBatch, JudgesAProcessAgainWhenItOrThePolicyChanged) {
    const ReclassifyCase& c = GetParam();
    const auto untrusted = [](Process p) {
        p.trusted = false;
        return p;
    };
    CEngine engine("family.json");
    ASSERT_EQ(engine.batch("sweep", {untrusted(game(1))}, kTen).at("primary_reason_code"), "allowed_tracking_started");
    if (c.policy_replaced) {
        json bundle = json::parse(read_fixture("family.json"));
        bundle["policy_revision"] = 43;
        for (json& rule : bundle["child_policy_sets"][0]["compiled_app_rules"]) {
            if (rule["tracking_key"] == "app:game") rule["allowed_path_prefixes"] = json::array({"/opt/other"});
        }
        engine.put_in_force(bundle.dump());
    }
    const json result = engine.batch("sweep", {untrusted(c.observed)}, "2024-03-09T10:01:00Z");
    EXPECT_EQ(result.at("primary_reason_code"), c.reason) << result.dump(1);
    const bool ended = c.reason != "allowed_tracking_started";
    EXPECT_EQ(engine.active_ids(), ended ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{1});
    if (ended) {
        ASSERT_FALSE(result.at("actions").empty());
        EXPECT_EQ(result.at("actions").back().at("process_ids"), json::array({1}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Classifications, RepeatedBatch,
    testing::Values(ReclassifyCase{"unchanged", game(1), false, "allowed_tracking_started"},
                    ReclassifyCase{"other_executable", seen(1, "game", "/media/usb/game"), false,
                                   "blocked_untrusted_path"},
                    ReclassifyCase{"policy_replaced", game(1), true, "blocked_untrusted_path"}),
    [](const auto& info) { return info.param.name; });

TEST(SnapshotBatch, AUsedUpLimitFoundByABatchStaysBlockedForTheDay) {
    CEngine engine("family.json");
    engine.start(game(1), kTen);
    const json result = engine.batch("sweep", {game(1)}, "2024-03-09T11:00:00Z");
    EXPECT_EQ(result.at("state_changed"), true);
    EXPECT_TRUE(engine.engine().runtime().blocked_state.contains(state_key("1001", "app:game")));
}

TEST(SnapshotBatch, ObservationsWithoutStartTimeAreReportedOnceAfterThePrimaryReason) {
    CEngine engine("family.json");
    const json result = engine.batch(
        "sweep", {seen(1, "game", "/opt/game/game", "1001", std::nullopt), game(2), at_time(game(3), "yesterday")},
        kTen);
    EXPECT_EQ(result.at("reason_codes"), json::array({"allowed_tracking_started", "ignored_missing_creation_time"}));
    EXPECT_EQ(engine.active_ids(), std::vector<std::int32_t>{2});
}

struct LeaseCase {
    std::string name;
    std::string started;     // of the process observed at eleven under the expired process's id
    std::int64_t used;       // seconds of the game by the stop at 11:02
};

void PrintTo(const LeaseCase& c, std::ostream* os) { *os << c.name; }

class LeaseExpired : public testing::TestWithParam<LeaseCase> {};

// The game ran from ten with a five-minute lease and no report until eleven: the lease accounts five
// minutes and drops it. Observed again at eleven, the same process is counted from eleven; another
// process under the same id from its own start.
TEST_P(LeaseExpired, AProcessBackAfterItsLeaseRanOutIsCountedFromItsReturn) {
    const LeaseCase& c = GetParam();
    CEngine engine("family.json", 300);
    engine.start(game(1), kTen);
    engine.batch("sweep", {at_time(game(1), c.started)}, "2024-03-09T11:00:00Z");
    EXPECT_EQ(engine.active_ids(), std::vector<std::int32_t>{1});
    EXPECT_FALSE(engine.engine().lease_expired_process_starts().contains(1));
    engine.stop(1, "2024-03-09T11:02:00Z");
    EXPECT_EQ(engine.used_seconds("1001", "app:game"), c.used);
}

INSTANTIATE_TEST_SUITE_P(Reconciling, LeaseExpired,
                         testing::Values(LeaseCase{"same_process", kTen, 300 + 120},
                                         LeaseCase{"other_process", "2024-03-09T10:30:00Z", 300 + 300}),
                         [](const auto& info) { return info.param.name; });

TEST(LeaseExpired, IsRememberedOnlyWhileBatchesStillObserveTheProcess) {
    CEngine engine("family.json", 300);
    engine.start(game(1), kTen);
    engine.start(game(2), kTen);
    // Observed without a start time, process 1 is skipped but still remembered; 2 is not observed.
    engine.batch("sweep", {seen(1, "game", "/opt/game/game", "1001", std::nullopt)}, "2024-03-09T11:00:00Z");
    auto& expired = engine.engine().lease_expired_process_starts();
    EXPECT_TRUE(expired.contains(1));
    EXPECT_FALSE(expired.contains(2));

    engine.batch("sweep", {}, "2024-03-09T11:01:00Z");
    EXPECT_TRUE(expired.empty());
}

}  // namespace
}  // namespace norvale::policy::testing_c_engine
