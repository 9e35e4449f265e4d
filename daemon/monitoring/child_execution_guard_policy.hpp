#pragma once
// The child execution guard: a fixed local rule set applied to every program a watched child
// starts, on top of the policy engine's per-app rules. It blocks shells, script interpreters,
// terminals, remote-access and administration tools ("high-risk" executables), programs started
// from places a user can write to, and (unless switched off) every program outside the folders
// where the system and installed apps live. The settings add blocked and allowed path prefixes; the
// policy may add allowed prefixes of its own.
//
// A pure decision, built once from the settings; the caller turns a block into a termination.
//
// Paths: rules that allow (the allowlists and the trusted roots) compare case-sensitively, as the
// file system does, and apply only to a path the caller verified as the process's own executable
// and that holds no "." or ".." segment; rules that block compare ignoring case.
//
// Scripts: a script's process shows its interpreter as its executable, and many trusted programs
// are scripts, so for a shell or script interpreter the guard judges the script it runs (see
// InterpreterContext and evaluate()).

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

namespace ChildExecutionGuardReason {
inline constexpr std::string_view blockedHighRiskExecutable = "blocked_high_risk_executable";
inline constexpr std::string_view allowedWatchedApp = "allowed_watched_app_policy_core";
inline constexpr std::string_view blockedMissingExecutablePath = "blocked_missing_executable_path";
inline constexpr std::string_view allowedMissingExecutablePath = "allowed_missing_executable_path";
inline constexpr std::string_view blockedBlocklist = "blocked_child_execution_blocklist";
inline constexpr std::string_view allowedAllowlist = "allowed_child_execution_allowlist";
inline constexpr std::string_view blockedUserWritablePath = "blocked_user_writable_path";
inline constexpr std::string_view allowedTrustedInstallRoot = "allowed_trusted_install_root";
inline constexpr std::string_view blockedOutsideTrustedRoots = "blocked_outside_trusted_roots";
inline constexpr std::string_view allowedUnknownExecutableGuardDisabled = "allowed_unknown_executable_guard_disabled";
inline constexpr std::string_view allowedCommandOfTrustedParent = "allowed_command_of_trusted_parent";
}  // namespace ChildExecutionGuardReason

struct ChildExecutionGuardDecision {
    bool isBlocked = false;
    std::optional<std::string> normalizedPath{};  // the executable path trimmed; none when absent or blank
    std::string reasonCode{};
    std::string message{};  // the notice for a block; empty for an allowance

    bool operator==(const ChildExecutionGuardDecision&) const = default;
};

// Whether the caller checked that the executable path names the file the process runs.
enum class ExecutablePathCheck { verified, unverified };

// What process inspection found about a process whose executable is a shell or script interpreter.
struct InterpreterContext {
    struct ScriptFile {
        std::string path{};            // absolute: resolved against the process's working folder
        bool isVerified = false;       // the file at `path` is the one the interpreter reads
        bool isRootOwnedAndOnlyRootWritable = false;  // owner root, no write permission for group or others
    };

    // The script file the command line names (its first argument that is not an option); none when
    // the interpreter runs a command text, its standard input or nothing at all.
    std::optional<ScriptFile> script{};
    bool standardInputIsTerminal = false;
    // Whether the guard allows the process's parent; asked at most once, only for a shell without a
    // script. Empty: the parent counts as not allowed.
    std::function<bool()> parentIsAllowed{};
};

class ChildExecutionGuardPolicy {
public:
    // Where the system and installed programs live.
    static constexpr std::array<std::string_view, 15> trustedInstallRoots = {
        "/Library/Application Support/Norvale/", "/Applications/", "/System/", "/bin/", "/sbin/", "/usr/bin/",
        "/usr/sbin/", "/usr/libexec/", "/Library/Apple/", "/usr/lib/", "/usr/share/", "/usr/games/", "/opt/",
        "/snap/", "/var/lib/flatpak/"};
    // Folders any user can write to. The agents' log folder lies under the data root, a trusted
    // root, yet is writable by everyone.
    static constexpr std::array<std::string_view, 9> userWritablePrefixes = {
        "/tmp/",     "/private/tmp/", "/var/tmp/",  "/private/var/tmp/",
        "/Users/Shared/", "/dev/shm/", "/run/user/", "/run/lock/", "/Library/Application Support/Norvale/logs/"};
    // Folders whose second level is a user's home ("/home/kid/Downloads/...").
    static constexpr std::array<std::string_view, 2> homeFolderRoots = {"users", "home"};
    static constexpr std::array<std::string_view, 2> userWritableHomeFolders = {"downloads", "desktop"};
    // Trusted for a script only, when root owns the script and only root can write it.
    static constexpr std::string_view rootOwnedScriptRoot = "/etc/";

    // Interpreters judged by the script they run.
    static constexpr std::array<std::string_view, 8> shellNames = {"bash", "zsh", "sh",  "dash",
                                                                  "ksh",  "tcsh", "csh", "fish"};
    static constexpr std::array<std::string_view, 6> scriptInterpreterNames = {"perl",      "ruby",    "php",
                                                                              "osascript", "python3", "python"};

    explicit ChildExecutionGuardPolicy(const MonitoringOptions& options);

    // The first rule that applies decides:
    // 1. a high-risk name (when blocking them is on) is blocked, except a shell or script interpreter
    //    whose own path passes rules 4-8 and that `interpreter` clears: with a script file, the
    //    script is judged in its place (its name by rule 1, its path by rules 3-8, "/etc/" trusted
    //    for a root-only script); without one, a script interpreter stays blocked and a shell is
    //    allowed as a trusted parent's command when its standard input is no terminal and its parent
    //    is allowed;
    // 2. an app the policy watches is allowed;
    // 3. a missing path is blocked or allowed by `blockChildExecutablesWithMissingPath`;
    // 4. the configured blocked prefixes block;
    // 5. the policy's and the configured allowed prefixes allow;
    // 6. a user-writable location blocks;
    // 7. the trusted install roots allow;
    // 8. anything else is blocked unless `blockUnknownChildExecutablesOutsideTrustedRoots` is off.
    // A name counts as high risk also with a version after it ("python3.11", "ruby3.1").
    ChildExecutionGuardDecision evaluate(std::string_view appName, const std::optional<std::string>& executablePath,
                                         ExecutablePathCheck pathCheck, bool isWatchedApp,
                                         const std::vector<std::string>& policyAllowedPathPrefixes,
                                         const InterpreterContext& interpreter = {}) const;

    // The configured guarded user ids, trimmed, blank entries dropped.
    std::set<std::string> configuredGuardUserSids() const { return configuredGuardUserSids_; }

    const std::set<std::string>& highRiskNames() const { return highRiskNames_; }

    // A prefix list entry, prepared once for both ways of comparing.
    struct Prefix {
        std::string text;         // trimmed
        std::string folded;       // lower-cased
    };

private:
    struct PathRuleInput;
    ChildExecutionGuardDecision pathRules(const PathRuleInput& input) const;
    ChildExecutionGuardDecision interpreterDecision(std::string_view name, const std::optional<std::string>& path,
                                                    const std::vector<std::string>& policyAllowedPathPrefixes,
                                                    const InterpreterContext& interpreter) const;
    bool isHighRisk(std::string_view name) const;

    bool blockHighRisk_;
    bool blockMissingPath_;
    bool blockOutsideTrustedRoots_;
    std::set<std::string> highRiskNames_;
    std::set<std::string> configuredGuardUserSids_;
    std::vector<Prefix> blockedPrefixes_;
    std::vector<Prefix> allowedPrefixes_;
};

}  // namespace norvale::daemon
