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
// are scripts, so for a shell or script interpreter the guard judges the script it runs and every
// other file or folder of code its command line and environment name (see InterpreterContext and
// evaluate()). Code a process loads besides its executable (through the loader's variables, or
// mapped since) is judged as the place it comes from. An emulator, or the loader run as a program,
// shows itself as the executable of the program it runs: that program is judged in its place.

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

struct InterpreterSyntax;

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

// Whether the watched child may write to the file or folder at a path, or to any folder above it:
// a place where it could have put or replaced what is found there. Empty: only the fixed places
// any user can write to count.
using WritableByChild = std::function<bool(const std::string& path)>;

// A file or folder of code that a process runs or may load, as process inspection found it.
struct CodePlace {
    std::string path{};       // absolute: resolved against the process's working folder
    bool isVerified = false;  // the file at `path` is the one the process finds there
    bool isRootOwnedAndOnlyRootWritable = false;  // owner root, no write permission for group or others
    // Stands for code no rule may allow, whatever the settings (a program that does not map the
    // file its exe link names runs code from nowhere the guard can see).
    bool neverAllowed = false;
    // For a folder that does not exist: the nearest folder above it that does, in which it would
    // be made (the place is verified when that folder is). The loader and the interpreters pass
    // over a missing folder, and nothing can appear there that the child could have put unless it
    // may write there; so it is judged by that folder and by its own path.
    std::optional<std::string> existingFolderAbove{};

    bool operator==(const CodePlace&) const = default;
};

// The program an emulator, or the loader run as a program, runs in its process.
struct GuestProgram {
    std::string name{};  // as the emulator's command line names it
    CodePlace place{};   // that file as the process finds it

    bool operator==(const GuestProgram&) const = default;
};

// What process inspection found about a process whose executable is a shell or script interpreter,
// or an emulator.
struct InterpreterContext {
    // The script its command line names; none when it runs code as text, its standard input or
    // nothing at all.
    std::optional<CodePlace> script{};
    // Further files and folders of code its options and environment name, and its working folder
    // when it looks modules up there.
    std::vector<CodePlace> code{};
    bool runsModule = false;       // it runs a module or class from its paths (python -m) instead of a script
    bool runsCommandText = false;  // code as text or from its standard input, or it turns interactive
    bool isSelfContained = false;  // its whole program is on its command line and can load nothing
    // Why its command line cannot be read with certainty; none when it can.
    std::optional<std::string> uncertainty{};
    bool standardInputIsTerminal = false;
    // Whether the guard allows the process's parent; asked at most once, only for a shell without a
    // script. Empty: the parent counts as not allowed.
    std::function<bool()> parentIsAllowed{};
    // For an emulator, or the loader run as a program: the program it runs, which the fields above
    // then describe when it is a shell or script interpreter itself. None when it runs none (it is
    // then self-contained) or its command line is uncertain. The code its own options name is
    // among the process's loaded code.
    std::optional<GuestProgram> guest{};
};

class ChildExecutionGuardPolicy {
public:
    // Where the system and installed programs live.
    // snapd keeps the graphics libraries of snapped apps in a root-only folder of its own.
    // On Debian /usr/local/ is root's, where "make install" and root's "pip install" write.
    static constexpr std::array<std::string_view, 17> trustedInstallRoots = {
        "/Library/Application Support/Norvale/", "/Applications/", "/System/", "/bin/", "/sbin/", "/usr/bin/",
        "/usr/sbin/", "/usr/libexec/", "/Library/Apple/", "/usr/lib/", "/usr/share/", "/usr/games/", "/opt/",
        "/usr/local/", "/snap/", "/var/lib/flatpak/", "/var/lib/snapd/"};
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

    explicit ChildExecutionGuardPolicy(const MonitoringOptions& options);

    // The first rule that applies decides:
    // 0. code loaded from a place rules 4-8 block (`loadedCode`: the loader's preloads, audit
    //    libraries and library folders, files mapped executable) makes the process high-risk: it
    //    is blocked as rule 1 blocks;
    // E. (emulators) an emulator, or the loader run as a program (emulator_command_line.hpp), is
    //    judged by the program it runs (`interpreter.guest`): its own path by rules 3-8 (a
    //    high-risk name of its own needs a path that passes), then that program by these rules in
    //    its place (by its name, its path and, for an interpreter, what `interpreter` says it
    //    runs); one whose command line is uncertain, or whose program is not known, is high risk,
    //    and one that runs no program is judged by its own path;
    // 1. a high-risk name (when blocking them is on) is blocked, except a shell or script interpreter
    //    (interpreter_command_line.hpp) whose own path passes rules 4-8 and that `interpreter`
    //    clears: a command line it cannot read with certainty is high risk; every file and folder of
    //    code it names is judged in its place (a script's name by rule 1, every path by rules 3-8,
    //    "/etc/" trusted for a root-only file); with all of them cleared, a script or a module from
    //    its paths is allowed, a self-contained program is allowed, code as text keeps a script
    //    interpreter blocked, and a
    //    shell without a script is allowed as a trusted parent's command when its standard input is
    //    no terminal and its parent is allowed;
    // 2. an app the policy watches is allowed, unless rules 4-8 block its path: an identity read
    //    from a place the guard would block exempts nothing;
    // 3. a missing path is blocked or allowed by `blockChildExecutablesWithMissingPath`;
    // 4. the configured blocked prefixes block;
    // 5. the policy's and the configured allowed prefixes allow;
    // 6. a user-writable location blocks: one of the fixed places any user can write to, or one
    //    `writableByChild` says the child can write to, wherever it lies;
    // 7. the trusted install roots allow;
    // 8. anything else is blocked unless `blockUnknownChildExecutablesOutsideTrustedRoots` is off.
    // A name counts as high risk also with a version after it ("python3.11", "ruby3.1").
    ChildExecutionGuardDecision evaluate(std::string_view appName, const std::optional<std::string>& executablePath,
                                         ExecutablePathCheck pathCheck, bool isWatchedApp,
                                         const std::vector<std::string>& policyAllowedPathPrefixes,
                                         const InterpreterContext& interpreter = {},
                                         std::span<const CodePlace> loadedCode = {},
                                         const WritableByChild& writableByChild = {}) const;

    // The shell or script interpreter the name stands for when the guard judges it by what it runs
    // (its name is high risk); null otherwise.
    const InterpreterSyntax* judgedInterpreter(std::string_view appName) const;
    // Whether the name stands for an emulator or the loader run as a program, which the guard
    // judges by the program it runs (rule E).
    bool judgesByGuest(std::string_view appName) const;
    // Whether code from one of `places` makes a process high-risk (rule 0).
    bool loadsBlockedCode(std::span<const CodePlace> places, const WritableByChild& writableByChild = {}) const;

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
    // Rule E; `mayBeAllowed` as for the process's own path.
    ChildExecutionGuardDecision emulatorDecision(std::string_view name, const std::optional<std::string>& path,
                                                 bool mayBeAllowed,
                                                 const std::vector<std::string>& policyAllowedPathPrefixes,
                                                 const InterpreterContext& interpreter,
                                                 const WritableByChild& writableByChild) const;
    // `ownPath` is the interpreter's own path judged by rules 3-8 (not blocked).
    ChildExecutionGuardDecision interpreterDecision(std::string_view name, const std::optional<std::string>& path,
                                                    const ChildExecutionGuardDecision& ownPath,
                                                    const std::vector<std::string>& policyAllowedPathPrefixes,
                                                    const InterpreterContext& interpreter,
                                                    const WritableByChild& writableByChild) const;
    // The path rules applied to a place of code.
    ChildExecutionGuardDecision placeDecision(const CodePlace& place,
                                              const std::vector<std::string>& policyAllowedPathPrefixes,
                                              const WritableByChild& writableByChild) const;
    bool isHighRisk(std::string_view name) const;

    bool blockHighRisk_;
    bool blockMissingPath_;
    bool blockOutsideTrustedRoots_;
    std::set<std::string> highRiskNames_;
    std::set<const InterpreterSyntax*> highRiskInterpreters_;  // those with a name in highRiskNames_
    std::set<std::string> configuredGuardUserSids_;
    std::vector<Prefix> blockedPrefixes_;
    std::vector<Prefix> allowedPrefixes_;
};

}  // namespace norvale::daemon
