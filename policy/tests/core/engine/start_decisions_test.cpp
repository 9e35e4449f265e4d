// Launch decisions through norvale_core_submit_event, one row per outcome: who is ignored, what an
// unmatched target gets, and for a governed start the locked-session exception, path rules, parent
// blocks, allowed windows, time limits and the notices of a rule's mode.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "c_engine.hpp"
#include "expected_actions.hpp"

namespace norvale::policy::testing_c_engine {
namespace {

struct Earlier {
    Process process;
    std::string at;
};

struct StartCase {
    std::string name;
    Process process;
    std::string reason;
    std::string fixture = "family.json";
    std::vector<Earlier> earlier;  // launches before the one decided
    bool locked = false;           // the child's session is locked
    std::string at = "2024-03-09T10:00:00Z";
    std::string disposition = "applied";
    bool changed = false;
    json actions = json::array();

    StartCase& from(std::string bundle) { fixture = std::move(bundle); return *this; }
    StartCase& after(Process p, std::string when) { earlier.push_back({std::move(p), std::move(when)}); return *this; }
    StartCase& while_locked() { locked = true; return *this; }
    StartCase& decided_at(std::string when) { at = std::move(when); return *this; }
    StartCase& ignored() { disposition = "ignored"; return *this; }
    StartCase& changes_state() { changed = true; return *this; }
    StartCase& with_actions(json list) { actions = std::move(list); return *this; }
};

StartCase row(std::string name, Process process, std::string reason) {
    StartCase c;
    c.name = std::move(name);
    c.process = std::move(process);
    c.reason = std::move(reason);
    return c;
}

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartDecision : public testing::TestWithParam<StartCase> {};

TEST_P(StartDecision, AnswersWithItsOutcome) {
    const StartCase& c = GetParam();
    CEngine engine(c.fixture);
    for (const Earlier& e : c.earlier) engine.start(e.process, e.at);
    if (c.locked) engine.engine().runtime().locked_subjects.emplace(c.process.subject, *parse_utc(c.at));

    const json result = engine.start(c.process, c.at);
    EXPECT_EQ(result.at("accepted"), true);
    EXPECT_EQ(result.at("disposition"), c.disposition);
    EXPECT_EQ(result.at("primary_reason_code"), c.reason);
    EXPECT_EQ(result.at("reason_codes"), json::array({c.reason}));
    EXPECT_EQ(result.at("state_changed"), c.changed);
    EXPECT_EQ(result.at("snapshot_dirty"), c.changed);
    EXPECT_EQ(result.at("policy_revision"), c.fixture == "family.json" ? 42 : 7);
    EXPECT_EQ(actions_of(result), c.actions) << result.dump(1);
}

Process proc(std::string name, std::optional<std::string> path, bool trusted = true, std::string subject = "1001") {
    Process p;
    p.name = std::move(name);
    p.path = std::move(path);
    p.trusted = trusted;
    p.subject = std::move(subject);
    return p;
}

Process with(Process p, json extra) {
    p.extra.update(extra);
    return p;
}

Process started_at(Process p, std::int32_t pid, std::string started) {
    p.pid = pid;
    p.started = std::move(started);
    return p;
}

const Target kGames{"group:games", "Games"};
const Target kGame{"app:game", "Game"};
const Target kTool{"app:tool", "Tool"};
const Target kTerminal{"app:terminal", "Terminal"};
const Target kPaint{"app:paint", "Paint"};
const Target kScreen{"screen:device", "Laptop"};
const Target kNotesMedia{"app:notes", "Notes on removable media"};

const std::string kPathPrefixMessage = "Executable path matched blocked_path_prefixes.";
const std::string kUntrustedMessage =
    "Executable path is outside trusted system install roots and allowed_path_prefixes.";
const std::string kOverrideMessage = "Policy blocked_now override is active.";
const std::string kWindowMessage = "Outside allowed local time window.";
const std::string kUnknownBlockMessage = "Unknown app policy blocked this launch.";

std::vector<StartCase> start_cases() {
    const Process no_start = [] {
        Process p;
        p.started.reset();
        return p;
    }();
    const Process odd_start = [] {
        Process p;
        p.started = "09.03.2024 10:00";
        return p;
    }();
    const Process game_at_ten = started_at(proc("game", "/opt/game/game"), 1, "2024-03-09T10:00:00Z");
    return {
        // Not decided at all.
        row("blank_subject", proc("game", "/opt/game/game", false, "  "), "ignored_missing_subject").ignored(),
        row("no_start_time", no_start, "ignored_missing_creation_time").ignored(),
        row("start_time_not_rfc3339", odd_start, "ignored_missing_creation_time").ignored(),

        // No rule governs the target.
        row("class_default_block", proc("solitaire", "/usr/games/solitaire"), "blocked_class_default")
            .from("family_legacy.json")
            .with_actions({candidate({"solitaire", "solitaire"}, "blocked_class_default", "class=games",
                                     "/usr/games/solitaire"),
                           notice({"solitaire", "solitaire"}, "blocked_class_default", "blocked"),
                           termination({"solitaire", "solitaire"}, "blocked_class_default", {100},
                                       "App class 'games' is blocked by policy.")}),
        row("class_default_allow_notifying",
            with(proc("writer", "/opt/office/writer"), {{"display_name", " Writer "}}), "allowed_class_default")
            .from("family_legacy.json")
            .with_actions({candidate({"writer", "Writer"}, "allowed_class_default", "class=office",
                                     "/opt/office/writer")}),
        row("unknown_app_allowed_without_action", proc("calc", "/usr/bin/calc"), "allowed_unknown_app")
            .from("family_legacy.json")
            .ignored(),
        row("not_monitored", proc("calc", "/usr/bin/calc", true, "1003"), "ignored_not_monitored").ignored(),
        row("os_component_not_monitored", with(proc("calc", "/usr/bin/calc"), {{"is_os_component", true}}),
            "ignored_not_monitored")
            .ignored(),
        row("unknown_app_track_only", proc("calc", "/usr/bin/calc"), "recorded_unknown_app_candidate")
            .with_actions(
                {candidate({"calc", "calc"}, "recorded_unknown_app_candidate", std::nullopt, "/usr/bin/calc")}),
        row("unknown_app_block_notifying", proc("calc", "/usr/bin/calc", true, "1002"), "blocked_unknown_app_policy")
            .with_actions({candidate({"calc", "calc", "1002"}, "blocked_unknown_app_policy", std::nullopt,
                                     "/usr/bin/calc"),
                           notice({"calc", "calc", "1002"}, "blocked_unknown_app_policy", "blocked"),
                           termination({"calc", "calc", "1002"}, "blocked_unknown_app_policy", {100},
                                       kUnknownBlockMessage)}),
        row("path_class_policy_block",
            with(proc("setup", "/home/kid/Downloads/setup", false), {{"path_class", "downloads"}}),
            "blocked_unknown_app_policy")
            .with_actions({candidate({"setup", "setup"}, "blocked_unknown_app_policy", "path_class=downloads",
                                     "/home/kid/Downloads/setup"),
                           notice({"setup", "setup"}, "blocked_unknown_app_policy", "blocked"),
                           termination({"setup", "setup"}, "blocked_unknown_app_policy", {100},
                                       kUnknownBlockMessage)}),
        row("unknown_web_block", web_target(100, " Other.Example "), "blocked_unknown_web_policy")
            .with_actions({notice({"web:domain:other.example", "browser"}, "blocked_unknown_web_policy", "blocked"),
                           termination({"web:domain:other.example", "browser"}, "blocked_unknown_web_policy", {100},
                                       kUnknownBlockMessage)}),
        row("unknown_web_os_component_still_judged",
            with(web_target(100, "other.example"), {{"is_os_component", true}, {"web_category", " News "}}),
            "blocked_unknown_web_policy")
            .with_actions({notice({"web:category:news", "browser"}, "blocked_unknown_web_policy", "blocked"),
                           termination({"web:category:news", "browser"}, "blocked_unknown_web_policy", {100},
                                       kUnknownBlockMessage)}),
        row("unknown_web_allow_notify_without_flags", web_target(100, "other.example"),
            "recorded_unknown_web_candidate")
            .from("family_legacy.json")
            .ignored(),

        // A governed start.
        row("locked_child_tracked_unchecked", proc("terminal", "/usr/bin/terminal"),
            "session_locked_enforcement_suspended")
            .while_locked()
            .changes_state(),
        row("path_prefix_blocked", proc("tool", "/media/usb/tool", false), "blocked_path_prefix")
            .with_actions({permission(kTool, "blocked_path_prefix", "/media/usb/tool"),
                           notice(kTool, "blocked_path_prefix", "path_blocked"),
                           termination(kTool, "blocked_path_prefix", {100}, kPathPrefixMessage)}),
        row("path_class_blocked", with(proc("tool", "/opt/tools/tool"), {{"path_class", "Downloads"}}),
            "blocked_path_class")
            .with_actions({permission(kTool, "blocked_path_class", "/opt/tools/tool"),
                           notice(kTool, "blocked_path_class", "path_blocked"),
                           termination(kTool, "blocked_path_class", {100},
                                       "Process path_class matched blocked_path_classes.")}),
        row("path_unresolved", proc("tool", std::nullopt), "blocked_missing_executable_path")
            .with_actions({notice(kTool, "blocked_missing_executable_path", "blocked"),
                           termination(kTool, "blocked_missing_executable_path", {100},
                                       "Executable path could not be resolved.")}),
        row("path_untrusted", proc("game", "/home/kid/game", false), "blocked_untrusted_path")
            .with_actions({permission(kGames, "blocked_untrusted_path", "/home/kid/game"),
                           notice(kGames, "blocked_untrusted_path", "path_blocked"),
                           termination(kGames, "blocked_untrusted_path", {100}, kUntrustedMessage)}),
        row("second_rule_denies_the_path", proc("notes", "/media/usb/notes"), "blocked_path_prefix")
            .with_actions({permission(kNotesMedia, "blocked_path_prefix", "/media/usb/notes"),
                           notice(kNotesMedia, "blocked_path_prefix", "path_blocked"),
                           termination(kNotesMedia, "blocked_path_prefix", {100}, kPathPrefixMessage)}),
        row("blocked_now", proc("terminal", "/usr/bin/terminal"), "blocked_policy_override")
            .with_actions({notice(kTerminal, "blocked_policy_override", "blocked"),
                           termination(kTerminal, "blocked_policy_override", {100}, kOverrideMessage)}),
        row("block_override_reaches_later_start",
            started_at(proc("chess", "/usr/games/chess"), 100, "2024-03-09T12:10:00Z"), "blocked_policy_override")
            .decided_at("2024-03-09T12:15:00Z")
            .with_actions({notice(kGames, "blocked_policy_override", "blocked"),
                           termination(kGames, "blocked_policy_override", {100}, kOverrideMessage)}),
        row("block_override_spares_earlier_start",
            started_at(proc("chess", "/usr/games/chess"), 100, "2024-03-09T11:00:00Z"), "allowed_trusted_system_path")
            .decided_at("2024-03-09T12:15:00Z")
            .changes_state(),
        row("outside_window_though_unlocked",
            started_at(proc("paint", "/usr/bin/paint"), 100, "2024-03-09T19:00:00Z"), "blocked_schedule_window")
            .decided_at("2024-03-09T19:00:00Z")
            .changes_state()
            .with_actions({notice(kPaint, "blocked_schedule_window", "blocked"),
                           termination(kPaint, "blocked_schedule_window", {100}, kWindowMessage)}),
        row("outside_screen_window", started_at(proc("game", "/opt/game/game"), 100, "2024-03-09T22:00:00Z"),
            "blocked_schedule_window")
            .decided_at("2024-03-09T22:00:00Z")
            .changes_state()
            .with_actions({notice(kScreen, "blocked_schedule_window", "blocked"),
                           termination(kScreen, "blocked_schedule_window", {100}, kWindowMessage)}),
        row("app_limit_used_up", started_at(proc("game", "/opt/game/game"), 2, "2024-03-09T11:00:00Z"),
            "blocked_quota_exhausted")
            .after(game_at_ten, "2024-03-09T10:00:00Z")
            .decided_at("2024-03-09T11:00:00Z")
            .changes_state()
            .with_actions({notice(kGame, "blocked_quota_exhausted", "blocked"),
                           termination(kGame, "blocked_quota_exhausted", {2},
                                       "Daily limit exhausted or app already blocked.")}),
        row("group_limit_used_up", started_at(proc("game", "/opt/game/game"), 2, "2024-03-09T11:30:00Z"),
            "blocked_quota_exhausted")
            .after(started_at(proc("chess", "/usr/games/chess"), 1, "2024-03-09T10:00:00Z"), "2024-03-09T10:00:00Z")
            .decided_at("2024-03-09T11:30:00Z")
            .changes_state()
            .with_actions({notice(kGames, "blocked_quota_exhausted", "blocked"),
                           termination(kGames, "blocked_quota_exhausted", {2}, "Shared group limit exhausted.")}),
        row("screen_limit_used_up", started_at(proc("editor", "/usr/bin/editor"), 2, "2024-03-09T11:00:00Z"),
            "blocked_screen_time_exhausted")
            .after(started_at(proc("editor", "/usr/bin/editor"), 1, "2024-03-09T08:00:00Z"), "2024-03-09T08:00:00Z")
            .decided_at("2024-03-09T11:00:00Z")
            .changes_state()
            .with_actions({notice(kScreen, "blocked_screen_time_exhausted", "blocked"),
                           termination(kScreen, "blocked_screen_time_exhausted", {2},
                                       "Laptop is exhausted for today.")}),
        row("app_limit_lifted_by_unlock", started_at(proc("paint", "/usr/bin/paint"), 2, "2024-03-09T10:40:00Z"),
            "temporary_unlock_active")
            .after(started_at(proc("paint", "/usr/bin/paint"), 1, "2024-03-09T10:00:00Z"), "2024-03-09T10:00:00Z")
            .decided_at("2024-03-09T10:40:00Z")
            .changes_state(),
        row("warn_mode", proc("editor", "/usr/bin/editor"), "app_policy_warn")
            .changes_state()
            .with_actions({notice({"app:editor", "Editor"}, "app_policy_warn", "warn",
                                  "Careful: Editor is monitored under parent guidance.")}),
        row("inform_mode_web", web_target(100, "www.video.example"), "domain_policy_warn")
            .changes_state()
            .with_actions({notice({"web:domain:video.example", "Video"}, "domain_policy_warn", "web_warn",
                                  "Careful: Video is monitored under parent guidance.")}),
        row("unlocked", proc("paint", "/usr/bin/paint"), "temporary_unlock_active").changes_state(),
        row("allowed_by_allowlist", proc("game", "/opt/game/game", false), "allowed_explicit_allowlist")
            .changes_state(),
        row("allowed_trusted", proc("chess", "/usr/games/chess"), "allowed_trusted_system_path").changes_state(),
        row("web_category_from_domain", web_target(100, "WWW.Cartoons.example "), "allowed_web_target")
            .from("family_legacy.json")
            .changes_state(),
    };
}

INSTANTIATE_TEST_SUITE_P(Outcomes, StartDecision, testing::ValuesIn(start_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace norvale::policy::testing_c_engine
