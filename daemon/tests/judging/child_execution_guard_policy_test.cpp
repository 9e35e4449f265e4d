#include "judging/child_execution_guard_policy.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

namespace Reason = ChildExecutionGuardReason;
constexpr auto verified = ExecutablePathCheck::verified;
constexpr auto unverified = ExecutablePathCheck::unverified;

struct PathCase {
    const char* path;
    std::string_view reason;
};

class GuardPathTest : public ::testing::TestWithParam<PathCase> {};

// Programs that are not high risk, started from every kind of place, with the default settings
// and verified paths.
TEST_P(GuardPathTest, DefaultSettingsDecideByWhereTheProgramLies) {
    const ChildExecutionGuardPolicy guard{MonitoringOptions{}};
    const auto decision = guard.evaluate("tool", std::string(GetParam().path), verified, false, {});
    EXPECT_EQ(decision.reasonCode, GetParam().reason) << GetParam().path;
    EXPECT_EQ(decision.isBlocked, GetParam().reason.starts_with("blocked")) << GetParam().path;
    EXPECT_EQ(decision.message.empty(), !decision.isBlocked);
    EXPECT_EQ(decision.normalizedPath, std::string(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    Locations, GuardPathTest,
    ::testing::Values(
        PathCase{"/Users/kid/Downloads/tool", Reason::blockedUserWritablePath},
        PathCase{"/users/KID/desktop/tool", Reason::blockedUserWritablePath},
        PathCase{"/home/kid/Downloads/tool", Reason::blockedUserWritablePath},
        PathCase{"/home/kid/Desktop/game/run", Reason::blockedUserWritablePath},
        PathCase{"/tmp/x", Reason::blockedUserWritablePath},
        PathCase{"/private/tmp", Reason::blockedUserWritablePath},
        PathCase{"/var/tmp/x", Reason::blockedUserWritablePath},
        PathCase{"/Users/Shared/x", Reason::blockedUserWritablePath},
        PathCase{"/dev/shm/x", Reason::blockedUserWritablePath},
        PathCase{"/run/user/1000/x", Reason::blockedUserWritablePath},
        PathCase{"/run/lock/x", Reason::blockedUserWritablePath},
        PathCase{"/Library/Application Support/Norvale/logs/em/tool", Reason::blockedUserWritablePath},
        PathCase{"/Users/kid/Documents/tool", Reason::blockedOutsideTrustedRoots},
        PathCase{"/home/kid/bin/tool", Reason::blockedOutsideTrustedRoots},
        PathCase{"/private/tmpfiles/x", Reason::blockedOutsideTrustedRoots},
        PathCase{"/USR/BIN/tool", Reason::blockedOutsideTrustedRoots},
        PathCase{"/applications/Foo.app/x", Reason::blockedOutsideTrustedRoots},
        PathCase{"/ApplicationsX/y", Reason::blockedOutsideTrustedRoots},
        PathCase{"/usr/bin/../../home/kid/tool", Reason::blockedOutsideTrustedRoots},
        PathCase{"/usr/bin/./tool", Reason::blockedOutsideTrustedRoots},
        PathCase{"/etc/tool", Reason::blockedOutsideTrustedRoots},
        PathCase{"/Applications", Reason::allowedTrustedInstallRoot},
        PathCase{"/Applications/x", Reason::allowedTrustedInstallRoot},
        PathCase{"/opt/tool", Reason::allowedTrustedInstallRoot},
        PathCase{"/usr/lib/firefox-esr/firefox-esr", Reason::allowedTrustedInstallRoot},
        PathCase{"/usr/bin/tool", Reason::allowedTrustedInstallRoot},
        PathCase{"/usr/games/sl", Reason::allowedTrustedInstallRoot},
        PathCase{"/usr/local/bin/tool", Reason::allowedTrustedInstallRoot},
        PathCase{"/usr/localx/tool", Reason::blockedOutsideTrustedRoots},
        PathCase{"/snap/bin/tool", Reason::allowedTrustedInstallRoot},
        PathCase{"/var/lib/flatpak/app/x", Reason::allowedTrustedInstallRoot},
        PathCase{"/Library/Application Support/Norvale/EM/norvale-vantor-em", Reason::allowedTrustedInstallRoot},
        PathCase{"/System/Applications/Calculator.app/Contents/MacOS/Calculator",
                 Reason::allowedTrustedInstallRoot}));

TEST(ChildExecutionGuard, HighRiskNameIsBlockedWhateverThePathAndBeforeTheWatchedRule) {
    const ChildExecutionGuardPolicy guard{MonitoringOptions{}};
    for (const std::optional<std::string>& path :
         {std::optional<std::string>{}, std::optional<std::string>{"/tmp/x"}, std::optional<std::string>{"/bin/zsh"}}) {
        const auto decision = guard.evaluate("/bin/ZSH ", path, verified, false, {});
        EXPECT_EQ(decision, (ChildExecutionGuardDecision{true, path, "blocked_high_risk_executable",
                                                         "Blocked high-risk executable 'zsh'."}));
    }
    // A watched app with a high-risk name is still blocked.
    EXPECT_EQ(guard.evaluate("Terminal", std::string("/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal"),
                             verified, true, {})
                  .reasonCode,
              Reason::blockedHighRiskExecutable);
    for (const char* name : {"busybox", "gnome-terminal-server", "xterm", "kitty", "ld-linux-x86-64.so.2",
                             "python3.11", "ruby3.1", "php8.2"}) {
        const auto decision = guard.evaluate(name, std::string("/usr/bin/") + name, verified, false, {});
        EXPECT_EQ(decision.reasonCode, Reason::blockedHighRiskExecutable) << name;
        EXPECT_EQ(decision.message, std::string("Blocked high-risk executable '") + name + "'.");
    }
    // A name that merely begins like a high-risk one is not high risk.
    EXPECT_FALSE(guard.evaluate("shotwell", std::string("/usr/bin/shotwell"), verified, false, {}).isBlocked);
    EXPECT_FALSE(guard.evaluate("sh.", std::string("/usr/bin/sh."), verified, false, {}).isBlocked);
}

TEST(ChildExecutionGuard, WatchedAppsAndMissingPaths) {
    MonitoringOptions options;
    const ChildExecutionGuardPolicy guard{options};
    EXPECT_EQ(guard.evaluate("game", std::string("/opt/game"), verified, true, {}),
              (ChildExecutionGuardDecision{false, "/opt/game", "allowed_watched_app_policy_core", ""}));
    // The identity of an app in a place the guard blocks was read from that place: anyone's.
    for (const auto& [path, reason] : std::vector<std::pair<const char*, std::string_view>>{
             {"/tmp/Game.app/Contents/MacOS/game", Reason::blockedUserWritablePath},
             {"/home/kid/Game.app/Contents/MacOS/game", Reason::blockedOutsideTrustedRoots}}) {
        EXPECT_EQ(guard.evaluate("game", std::string(path), verified, true, {}).reasonCode, reason) << path;
    }
    EXPECT_EQ(guard.evaluate("game", std::string("/opt/game"), unverified, true, {}).reasonCode,
              Reason::blockedOutsideTrustedRoots);
    EXPECT_EQ(guard.evaluate("game", std::nullopt, verified, false, {}),
              (ChildExecutionGuardDecision{false, std::nullopt, "allowed_missing_executable_path", ""}));
    EXPECT_EQ(guard.evaluate("game", std::string(" \n\t"), verified, false, {}),
              (ChildExecutionGuardDecision{false, std::nullopt, "allowed_missing_executable_path", ""}));

    options.blockChildExecutablesWithMissingPath = true;
    EXPECT_EQ(ChildExecutionGuardPolicy{options}.evaluate("game", std::nullopt, verified, false, {}),
              (ChildExecutionGuardDecision{true, std::nullopt, "blocked_missing_executable_path",
                                           "Blocked child executable because the image path could not be resolved."}));
    // The path is trimmed for every rule and carried whichever rule decided.
    EXPECT_EQ(guard.evaluate("game", std::string("  /usr/bin/game\n"), verified, false, {}).normalizedPath,
              "/usr/bin/game");
}

TEST(ChildExecutionGuard, ConfiguredListsComeBeforeTheBuiltInPlaces) {
    MonitoringOptions options;
    options.childExecutionBlockedPathPrefixes = {"  ", " /Applications/Games/ "};
    options.childExecutionAllowedPathPrefixes = {"/Applications/Games", "/Users/kid/Downloads", ""};
    const ChildExecutionGuardPolicy guard{options};

    struct Case {
        const char* path;
        ExecutablePathCheck check;
        std::vector<std::string> policyPrefixes;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        // Blocked before allowed, blocked ignoring case.
        {"/Applications/Games/x", verified, {}, Reason::blockedBlocklist},
        {"/applications/games/x", verified, {}, Reason::blockedBlocklist},
        // Allowed before user-writable; allowed only as written and only when verified.
        {"/Users/kid/Downloads/tool", verified, {}, Reason::allowedAllowlist},
        {"/users/kid/downloads/tool", verified, {}, Reason::blockedUserWritablePath},
        {"/Users/kid/Downloads/tool", unverified, {}, Reason::blockedUserWritablePath},
        {"/Users/kid/Downloads/../../../tmp/x", verified, {}, Reason::blockedUserWritablePath},
        // The policy's own prefixes, trimmed, work like the configured ones.
        {"/srv/games/run", verified, {" /srv/games "}, Reason::allowedAllowlist},
        {"/srv/gamesX/run", verified, {"/srv/games"}, Reason::blockedOutsideTrustedRoots},
        {"/srv/games/run", unverified, {"/srv/games"}, Reason::blockedOutsideTrustedRoots},
        // An unverified path is never trusted.
        {"/usr/bin/tool", unverified, {}, Reason::blockedOutsideTrustedRoots},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guard.evaluate("tool", std::string(c.path), c.check, false, c.policyPrefixes).reasonCode, c.reason)
            << c.path;
    }
    EXPECT_EQ(guard.evaluate("tool", std::string("/Applications/Games/x"), verified, false, {}).message,
              "Blocked child executable from a configured blocked path.");

    // "/" as a blocked prefix covers every absolute path.
    options.childExecutionBlockedPathPrefixes = {"/"};
    EXPECT_EQ(ChildExecutionGuardPolicy{options}.evaluate("tool", std::string("/usr/bin/tool"), verified, false, {})
                  .reasonCode,
              Reason::blockedBlocklist);
}

TEST(ChildExecutionGuard, SwitchesAndConfiguredNames) {
    MonitoringOptions options;
    options.blockUnknownChildExecutablesOutsideTrustedRoots = false;
    EXPECT_EQ(ChildExecutionGuardPolicy{options}
                  .evaluate("tool", std::string("/Users/kid/Documents/tool"), verified, false, {}),
              (ChildExecutionGuardDecision{false, "/Users/kid/Documents/tool",
                                           "allowed_unknown_executable_guard_disabled", ""}));
    EXPECT_EQ(ChildExecutionGuardPolicy{MonitoringOptions{}}
                  .evaluate("tool", std::string("/Users/kid/Documents/tool"), verified, false, {})
                  .message,
              "Blocked child executable outside trusted macOS install roots.");

    options = {};
    options.blockHighRiskChildExecutables = false;
    EXPECT_EQ(ChildExecutionGuardPolicy{options}.evaluate("bash", std::string("/usr/bin/bash"), verified, false, {})
                  .reasonCode,
              Reason::allowedTrustedInstallRoot);

    options = {};
    options.childExecutionHighRiskExecutableNames = {"  /opt/bin/Toolbox \n"};
    const ChildExecutionGuardPolicy configured{options};
    EXPECT_EQ(configured.highRiskNames(), (std::set<std::string>{"toolbox"}));
    EXPECT_FALSE(configured.evaluate("bash", std::string("/usr/bin/bash"), verified, false, {}).isBlocked);
    EXPECT_TRUE(configured.evaluate("Toolbox", std::string("/usr/bin/toolbox"), verified, false, {}).isBlocked);

    options = {};
    options.childExecutionGuardUserSids = {" 501 ", "", "502"};
    EXPECT_EQ(ChildExecutionGuardPolicy{options}.configuredGuardUserSids(), (std::set<std::string>{"501", "502"}));
}

// Shells and interpreters are judged by the script they run, or by how they were started.
class GuardScriptTest : public ::testing::Test {
protected:
    ChildExecutionGuardDecision run(const char* name, const char* path, const InterpreterContext& context,
                                    ExecutablePathCheck check = verified) const {
        return guard.evaluate(name, std::string(path), check, false, {}, context);
    }
    static InterpreterContext script(const char* path, bool rootOnly = false, bool isVerified = true) {
        return {.script = CodePlace{path, isVerified, rootOnly}};
    }
    // A parent judged by the guard itself.
    InterpreterContext commandOf(const char* parentPath, bool terminal = false) const {
        return {.standardInputIsTerminal = terminal, .parentIsAllowed = [this, parentPath] {
                    return !guard.evaluate("launcher", std::string(parentPath), verified, false, {}).isBlocked;
                }};
    }

    ChildExecutionGuardPolicy guard{MonitoringOptions{}};
};

TEST_F(GuardScriptTest, AScriptIsJudgedInItsInterpretersPlace) {
    struct Case {
        const char* name;
        const char* interpreter;
        InterpreterContext context;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {"sh", "/usr/bin/sh", script("/usr/bin/wrapper", true), Reason::allowedTrustedInstallRoot},
        {"dash", "/usr/bin/dash", script("/usr/bin/xdg-open"), Reason::allowedTrustedInstallRoot},
        {"python3.11", "/usr/bin/python3.11", script("/usr/share/app/main.py"), Reason::allowedTrustedInstallRoot},
        {"sh", "/usr/bin/sh", script("/tmp/x.sh"), Reason::blockedUserWritablePath},
        {"bash", "/usr/bin/bash", script("/home/kid/game.sh"), Reason::blockedOutsideTrustedRoots},
        {"perl", "/usr/bin/perl", script("/home/kid/Downloads/x.pl"), Reason::blockedUserWritablePath},
        // "/etc/" is trusted for a script only root can change, and only for a script.
        {"sh", "/usr/bin/sh", script("/etc/X11/Xsession", true), Reason::allowedTrustedInstallRoot},
        {"sh", "/usr/bin/sh", script("/etc/X11/Xsession", false), Reason::blockedOutsideTrustedRoots},
        // A script that could not be verified is never trusted.
        {"sh", "/usr/bin/sh", script("/usr/bin/wrapper", true, false), Reason::blockedOutsideTrustedRoots},
        // A script named like a high-risk program is one.
        {"sh", "/usr/bin/sh", script("/usr/share/tools/SSH"), Reason::blockedHighRiskExecutable},
    };
    for (const auto& c : cases) {
        const auto decision = run(c.name, c.interpreter, c.context);
        EXPECT_EQ(decision.reasonCode, c.reason) << c.name << " " << c.context.script->path;
        EXPECT_EQ(decision.normalizedPath, c.interpreter);
    }
    EXPECT_EQ(run("sh", "/usr/bin/sh", script("/tmp/x.sh")).message,
              "Blocked child executable from a user-writable location.");
    EXPECT_EQ(run("sh", "/usr/bin/sh", script("/usr/share/tools/ssh")).message, "Blocked high-risk executable 'ssh'.");
}

TEST_F(GuardScriptTest, AShellRunningACommandIsAllowedForAnAllowedParentWithoutATerminal) {
    EXPECT_EQ(run("bash", "/usr/bin/bash", commandOf("/usr/bin/gnome-session")),
              (ChildExecutionGuardDecision{false, "/usr/bin/bash", "allowed_command_of_trusted_parent", ""}));
    EXPECT_EQ(run("bash", "/usr/bin/bash", commandOf("/tmp/launcher")).reasonCode, Reason::blockedHighRiskExecutable);
    EXPECT_EQ(run("bash", "/usr/bin/bash", commandOf("/usr/bin/gnome-session", true)),
              (ChildExecutionGuardDecision{true, "/usr/bin/bash", "blocked_high_risk_executable",
                                           "Blocked high-risk executable 'bash'."}));
    // Without a way to ask about the parent, the parent counts as not allowed.
    EXPECT_TRUE(run("bash", "/usr/bin/bash", InterpreterContext{}).isBlocked);
}

TEST_F(GuardScriptTest, ScriptInterpretersWithoutAScriptStayBlockedWhateverTheirParent) {
    for (const auto& [name, path] : std::vector<std::pair<const char*, const char*>>{
             {"python3", "/usr/bin/python3"}, {"python3.11", "/usr/bin/python3.11"}, {"perl", "/usr/bin/perl"},
             {"ruby3.1", "/usr/bin/ruby3.1"}}) {
        EXPECT_EQ(run(name, path, commandOf("/usr/bin/gnome-session")).reasonCode, Reason::blockedHighRiskExecutable)
            << name;
    }
}

TEST_F(GuardScriptTest, OnlyAGenuineInterpreterIsJudgedByItsScript) {
    // A child's own program named "sh", or an interpreter whose path is not verified, is just high risk.
    EXPECT_EQ(run("sh", "/home/kid/Downloads/sh", script("/usr/bin/wrapper", true)).reasonCode,
              Reason::blockedHighRiskExecutable);
    EXPECT_EQ(run("sh", "/home/kid/bin/sh", commandOf("/usr/bin/gnome-session")).reasonCode,
              Reason::blockedHighRiskExecutable);
    EXPECT_EQ(run("bash", "/usr/bin/bash", script("/usr/bin/wrapper", true), unverified).reasonCode,
              Reason::blockedHighRiskExecutable);
    EXPECT_EQ(guard.evaluate("bash", std::nullopt, verified, false, {}, script("/usr/bin/wrapper", true)).reasonCode,
              Reason::blockedHighRiskExecutable);
    // Other high-risk programs are not interpreters: their arguments change nothing.
    EXPECT_EQ(run("ssh", "/usr/bin/ssh", script("/usr/bin/wrapper", true)).reasonCode,
              Reason::blockedHighRiskExecutable);
    EXPECT_EQ(run("xterm", "/usr/bin/xterm", commandOf("/usr/bin/gnome-session")).reasonCode,
              Reason::blockedHighRiskExecutable);
}

TEST_F(GuardScriptTest, EveryPlaceOfCodeAnInterpreterIsToldOfIsJudgedAndDoubtIsHighRisk) {
    const auto withCode = [](std::vector<CodePlace> code, std::optional<CodePlace> script = CodePlace{"/usr/share/app/main.py", true, true}) {
        return InterpreterContext{.script = std::move(script), .code = std::move(code)};
    };
    const CodePlace trustedFolder{"/usr/lib/python3/dist-packages", true, true};
    struct Case {
        const char* what;
        InterpreterContext context;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {"trusted places only", withCode({trustedFolder}), Reason::allowedTrustedInstallRoot},
        {"a child's module folder", withCode({trustedFolder, {"/home/kid/lib", true, false}}),
         Reason::blockedOutsideTrustedRoots},
        {"a preloaded file in /tmp", withCode({{"/tmp/boot.py", true, false}}), Reason::blockedUserWritablePath},
        {"an unverified trusted folder", withCode({{"/usr/lib/x", false, true}}), Reason::blockedOutsideTrustedRoots},
        {"a root-only folder of /etc", withCode({{"/etc/perl", true, true}}), Reason::allowedTrustedInstallRoot},
        {"a command line read with doubt",
         InterpreterContext{.script = CodePlace{"/usr/share/app/main.py", true, true}, .uncertainty = "--unknown"},
         Reason::blockedHighRiskExecutable},
        {"a trusted script that turns interactive",
         InterpreterContext{.script = CodePlace{"/usr/share/app/main.py", true, true}, .runsCommandText = true},
         Reason::blockedHighRiskExecutable},
        {"code as text", InterpreterContext{.runsCommandText = true}, Reason::blockedHighRiskExecutable},
    };
    for (const auto& c : cases) {
        const auto decision = run("python3", "/usr/bin/python3", c.context);
        EXPECT_EQ(decision.reasonCode, c.reason) << c.what;
        EXPECT_EQ(decision.normalizedPath, "/usr/bin/python3") << c.what;
    }
    // A whole awk program on its command line loads nothing; from a file it is judged as a script.
    EXPECT_EQ(run("mawk", "/usr/bin/mawk", InterpreterContext{.isSelfContained = true}).reasonCode,
              Reason::allowedTrustedInstallRoot);
    EXPECT_EQ(run("gawk", "/usr/bin/gawk", withCode({}, CodePlace{"/tmp/x.awk", true, false})).reasonCode,
              Reason::blockedUserWritablePath);
    // The interpreters a Debian desktop can have, under their versioned names, are high risk.
    for (const char* name : {"node", "nodejs", "tclsh8.6", "wish8.6", "lua5.4", "luajit-2.1.0-beta3", "guile-3.0",
                             "rscript", "pwsh", "java", "deno", "bun", "awk", "pypy3", "expect", "jshell"}) {
        EXPECT_EQ(run(name, "/usr/bin/interpreter", InterpreterContext{}).reasonCode, Reason::blockedHighRiskExecutable)
            << name;
        EXPECT_EQ(run(name, "/usr/bin/interpreter", withCode({})).reasonCode, Reason::allowedTrustedInstallRoot)
            << name;
    }
}

TEST(ChildExecutionGuard, CodeLoadedFromAPlaceTheGuardBlocksMakesAnyProgramHighRisk) {
    const ChildExecutionGuardPolicy guard{MonitoringOptions{}};
    const auto judge = [&](std::vector<CodePlace> loaded, bool watched = false) {
        return guard.evaluate("sleep", std::string("/usr/bin/sleep"), verified, watched, {}, {}, loaded);
    };
    EXPECT_EQ(judge({{"/usr/lib/x86_64-linux-gnu/libc.so.6", true, true}, {"/usr/lib/x86_64-linux-gnu", true, true}})
                  .reasonCode,
              Reason::allowedTrustedInstallRoot);
    for (const CodePlace& place : {CodePlace{"/tmp/x.so", true, false}, CodePlace{"/home/kid/lib", true, false},
                                   CodePlace{"/usr/lib/x.so", false, true}, CodePlace{"/etc/ld/x.so", true, false}}) {
        EXPECT_EQ(judge({place}), (ChildExecutionGuardDecision{true, "/usr/bin/sleep", "blocked_high_risk_executable",
                                                                "Blocked high-risk executable 'sleep'."}))
            << place.path;
        EXPECT_TRUE(judge({place}, true).isBlocked) << "a watched app too: " << place.path;
        EXPECT_TRUE(guard.loadsBlockedCode(std::vector<CodePlace>{place}));
    }
    // The settings' allowed places allow code from there as they allow programs.
    MonitoringOptions options;
    options.childExecutionAllowedPathPrefixes = {"/home/kid/Games/"};
    EXPECT_FALSE(ChildExecutionGuardPolicy{options}
                     .evaluate("game", std::string("/home/kid/Games/game"), verified, false, {}, {},
                               std::vector<CodePlace>{{"/home/kid/Games/lib/engine.so", true, false}})
                     .isBlocked);
}

// A folder in a trusted place that root owns but the child may write to (through its group or an
// access-control list) holds the child's own code as much as its Downloads folder does.
TEST(ChildExecutionGuard, APlaceTheChildCanWriteToIsUserWritableWhereverItLies) {
    const auto childMayWrite = [](const std::string& path) {
        return path.starts_with("/opt/shared/") || path.starts_with("/usr/local/games/") || path.starts_with("/home/kid/");
    };
    MonitoringOptions options;
    options.childExecutionAllowedPathPrefixes = {"/home/kid/Games/"};
    options.blockUnknownChildExecutablesOutsideTrustedRoots = false;
    const ChildExecutionGuardPolicy guard{options};
    struct Case {
        const char* what;
        std::string program;
        std::vector<CodePlace> loaded;
        std::string_view reason;
    };
    const Case cases[] = {
        {"a program in a trusted place the child can write", "/opt/shared/game", {}, Reason::blockedUserWritablePath},
        {"one beside it the child cannot write", "/opt/vendor/game", {}, Reason::allowedTrustedInstallRoot},
        {"a program of /usr/local the child can write", "/usr/local/games/game", {}, Reason::blockedUserWritablePath},
        {"one of /usr/local it cannot", "/usr/local/bin/game", {}, Reason::allowedTrustedInstallRoot},
        {"the child's home, with unknown programs allowed", "/home/kid/bin/tool", {},
         Reason::blockedUserWritablePath},
        {"the settings' allowed place comes first", "/home/kid/Games/game", {}, Reason::allowedAllowlist},
        {"a library the child can write", "/usr/bin/sleep", {{"/opt/shared/lib.so", true, false}},
         Reason::blockedHighRiskExecutable},
    };
    for (const auto& c : cases) {
        const auto decision = guard.evaluate("tool", c.program, verified, false, {}, {}, c.loaded, childMayWrite);
        EXPECT_EQ(decision.reasonCode, c.reason) << c.what;
    }
    EXPECT_TRUE(guard.loadsBlockedCode(std::vector<CodePlace>{{"/opt/shared/lib.so", true, false}}, childMayWrite));
    EXPECT_FALSE(guard.loadsBlockedCode(std::vector<CodePlace>{{"/opt/shared/lib.so", true, false}}))
        << "without the question, only the fixed places count";
    // A script of the child's in a trusted place it can write runs in its interpreter's place.
    InterpreterContext context;
    context.script = CodePlace{"/opt/shared/run.py", true, false};
    EXPECT_EQ(guard.evaluate("python3", std::string("/usr/bin/python3"), verified, false, {}, context, {}, childMayWrite)
                  .reasonCode,
              Reason::blockedUserWritablePath);
}

TEST_F(GuardScriptTest, TheParentIsAskedOnlyWhenItDecides) {
    int asked = 0;
    InterpreterContext context{.parentIsAllowed = [&] {
        ++asked;
        return true;
    }};
    EXPECT_FALSE(run("bash", "/usr/bin/bash", context).isBlocked);
    EXPECT_EQ(asked, 1);
    context.standardInputIsTerminal = true;
    EXPECT_TRUE(run("bash", "/usr/bin/bash", context).isBlocked);
    context.standardInputIsTerminal = false;
    context.script = CodePlace{"/tmp/x.sh", true, false};
    EXPECT_TRUE(run("bash", "/usr/bin/bash", context).isBlocked);
    EXPECT_TRUE(run("perl", "/usr/bin/perl", InterpreterContext{.parentIsAllowed = context.parentIsAllowed}).isBlocked);
    EXPECT_EQ(asked, 1);
}

// The loader and the interpreters pass over a folder that does not exist; what could appear there
// later would be put into the nearest folder above it that does.
TEST(ChildExecutionGuard, AFolderThatDoesNotExistIsJudgedByTheNearestOneAboveItAndItsOwnPath) {
    MonitoringOptions options;
    options.childExecutionBlockedPathPrefixes = {"/usr/lib/games/"};
    const ChildExecutionGuardPolicy guard{options};
    const auto childMayWrite = [](const std::string& path) { return path.starts_with("/opt/shared"); };
    const auto missing = [](const char* path, const char* above, bool isVerified = true) {
        return CodePlace{.path = path, .isVerified = isVerified, .existingFolderAbove = above};
    };
    struct Case {
        CodePlace place;
        std::string_view reason;
    };
    const Case cases[] = {
        {missing("/usr/lib/x86_64-linux-gnu/none", "/usr/lib/x86_64-linux-gnu"), Reason::allowedTrustedInstallRoot},
        {missing("/opt/app/lib64", "/opt/app"), Reason::allowedTrustedInstallRoot},
        {missing("/usr/lib/x86_64-linux-gnu/a/b", "/usr/lib"), Reason::allowedTrustedInstallRoot},
        {missing("/home/kid/lib", "/home/kid"), Reason::blockedOutsideTrustedRoots},
        {missing("/tmp/lib", "/tmp"), Reason::blockedUserWritablePath},
        {missing("/opt/shared/lib", "/opt/shared"), Reason::blockedUserWritablePath},
        {missing("/usr/none/lib", "/usr"), Reason::blockedOutsideTrustedRoots},
        {missing("/usr/lib/none", "/usr/lib", false), Reason::blockedOutsideTrustedRoots},
        {missing("/usr/lib/games/none", "/usr/lib"), Reason::blockedBlocklist},
    };
    for (const auto& c : cases) {
        const std::vector<CodePlace> loaded = {c.place};
        EXPECT_EQ(guard.loadsBlockedCode(loaded, childMayWrite), c.reason.starts_with("blocked")) << c.place.path;
        // In an interpreter's code path it is judged alike, and the decision names the place.
        const InterpreterContext context{.script = CodePlace{"/usr/share/app/main.py", true, true}, .code = loaded};
        const auto decision =
            guard.evaluate("python3", std::string("/usr/bin/python3"), verified, false, {}, context, {}, childMayWrite);
        EXPECT_EQ(decision.reasonCode, c.reason) << c.place.path;
        EXPECT_EQ(decision.normalizedPath, "/usr/bin/python3");
    }
}

// An emulator, or the loader run as a program, runs the program its command line names: that
// program is judged in its place.
class GuardEmulatorTest : public ::testing::Test {
protected:
    static InterpreterContext running(const char* program, bool isVerified = true) {
        return {.guest = GuestProgram{.name = program, .place = CodePlace{program, isVerified, true}}};
    }
    ChildExecutionGuardDecision run(const char* name, const char* path, const InterpreterContext& context,
                                    std::vector<CodePlace> loaded = {}) const {
        return guard.evaluate(name, std::string(path), verified, false, {}, context, loaded);
    }

    ChildExecutionGuardPolicy guard{[] {
        MonitoringOptions options;
        options.childExecutionBlockedPathPrefixes = {"/opt/blocked/"};
        return options;
    }()};
};

TEST_F(GuardEmulatorTest, TheProgramItRunsIsJudgedByItsNameAndItsPath) {
    struct Case {
        const char* name;
        const char* path;
        InterpreterContext context;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {"qemu-x86_64", "/usr/bin/qemu-x86_64", running("/usr/games/sl"), Reason::allowedTrustedInstallRoot},
        {"qemu-x86_64", "/usr/bin/qemu-x86_64", running("/home/kid/game"), Reason::blockedOutsideTrustedRoots},
        {"qemu-aarch64-static", "/usr/bin/qemu-aarch64-static", running("/opt/blocked/sidegame"),
         Reason::blockedBlocklist},
        {"qemu-i386", "/usr/bin/qemu-i386", running("/usr/bin/bash"), Reason::blockedHighRiskExecutable},
        {"qemu-x86_64", "/usr/bin/qemu-x86_64", running("/usr/games/sl", false), Reason::blockedOutsideTrustedRoots},
        {"box64", "/usr/bin/box64", running("/tmp/game"), Reason::blockedUserWritablePath},
        {"box86", "/usr/local/bin/box86", running("/usr/games/sl"), Reason::allowedTrustedInstallRoot},
        // The loader is high risk by its name, and judged by its program all the same.
        {"ld-linux-x86-64.so.2", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", running("/usr/games/sl"),
         Reason::allowedTrustedInstallRoot},
        {"ld-linux-x86-64.so.2", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", running("/home/kid/game"),
         Reason::blockedOutsideTrustedRoots},
        {"ld.so", "/usr/lib/x86_64-linux-gnu/ld.so", running("/usr/bin/ssh"), Reason::blockedHighRiskExecutable},
        // Its own file is judged as any program's: a copy of the child's runs nothing.
        {"qemu-x86_64", "/home/kid/qemu-x86_64", running("/usr/games/sl"), Reason::blockedOutsideTrustedRoots},
        {"ld-linux.so.2", "/home/kid/ld-linux.so.2", running("/usr/games/sl"), Reason::blockedHighRiskExecutable},
    };
    for (const auto& c : cases) {
        const auto decision = run(c.name, c.path, c.context);
        EXPECT_EQ(decision.reasonCode, c.reason) << c.name << " " << c.context.guest->name;
        EXPECT_EQ(decision.normalizedPath, c.path) << "a decision names the process's own executable";
    }
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", running("/usr/bin/bash")).message,
              "Blocked high-risk executable 'bash'.");
    EXPECT_TRUE(guard.judgesByGuest("/usr/bin/qemu-riscv64"));
    EXPECT_FALSE(guard.judgesByGuest("qemu-system-x86_64"));
}

TEST_F(GuardEmulatorTest, AnInterpreterItRunsIsJudgedByWhatItsCommandLineRuns) {
    InterpreterContext context = running("/usr/bin/python3");
    context.script = CodePlace{"/home/kid/game.py", true, false};
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", context).reasonCode, Reason::blockedOutsideTrustedRoots);
    context.script = CodePlace{"/usr/share/app/main.py", true, true};
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", context).reasonCode, Reason::allowedTrustedInstallRoot);
    // A shell run so is judged as any shell.
    InterpreterContext shell = running("/usr/bin/dash");
    shell.parentIsAllowed = [] { return true; };
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", shell).reasonCode, Reason::allowedCommandOfTrustedParent);
    shell.standardInputIsTerminal = true;
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", shell).reasonCode, Reason::blockedHighRiskExecutable);
}

TEST_F(GuardEmulatorTest, DoubtOrCodeOfItsOwnFromABlockedPlaceIsHighRiskAndRunningNothingIsItsOwnPath) {
    const auto blockedAsQemu = ChildExecutionGuardDecision{true, "/usr/bin/qemu-x86_64", "blocked_high_risk_executable",
                                                           "Blocked high-risk executable 'qemu-x86_64'."};
    InterpreterContext uncertain;
    uncertain.uncertainty = "-g";
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", uncertain), blockedAsQemu);
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", InterpreterContext{}), blockedAsQemu) << "nothing known";
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", running("/usr/games/sl"), {{"/home/kid/root", true, false}}),
              blockedAsQemu)
        << "a prefix of the child's";
    EXPECT_EQ(run("qemu-x86_64", "/usr/bin/qemu-x86_64", InterpreterContext{.isSelfContained = true}).reasonCode,
              Reason::allowedTrustedInstallRoot)
        << "it shows its version";
    // The loader's name stays high risk when its own file cannot be named.
    EXPECT_EQ(guard.evaluate("ld-linux-x86-64.so.2", std::nullopt, verified, false, {}, running("/usr/games/sl"))
                  .reasonCode,
              Reason::blockedHighRiskExecutable);

    // With high-risk names let through, the program is still judged by where it lies.
    MonitoringOptions options;
    options.blockHighRiskChildExecutables = false;
    const ChildExecutionGuardPolicy lenient{options};
    EXPECT_EQ(lenient.evaluate("qemu-x86_64", std::string("/usr/bin/qemu-x86_64"), verified, false, {},
                               running("/usr/bin/bash"))
                  .reasonCode,
              Reason::allowedTrustedInstallRoot);
    EXPECT_EQ(lenient.evaluate("qemu-x86_64", std::string("/usr/bin/qemu-x86_64"), verified, false, {},
                               running("/home/kid/game"))
                  .reasonCode,
              Reason::blockedOutsideTrustedRoots);
}

}  // namespace
}  // namespace norvale::daemon
