#include "judging/child_execution_guard_policy.hpp"

#include <algorithm>
#include <span>

#include "judging/emulator_command_line.hpp"
#include "judging/interpreter_command_line.hpp"
#include "settings/monitoring_bounds.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

namespace Reason = ChildExecutionGuardReason;
using Prefix = ChildExecutionGuardPolicy::Prefix;
using contracts::UnicodeText::lowercased;
using contracts::UnicodeText::trimmed;

Prefix prepared(std::string_view entry) {
    const std::string_view text = trimmed(entry);
    return {std::string(text), lowercased(text)};
}

std::vector<Prefix> preparedList(std::span<const std::string> entries) {
    std::vector<Prefix> out;
    for (const auto& entry : entries) {
        if (Prefix prefix = prepared(entry); !prefix.text.empty()) out.push_back(std::move(prefix));
    }
    return out;
}

template <std::size_t N>
std::vector<Prefix> preparedList(const std::array<std::string_view, N>& entries) {
    std::vector<Prefix> out;
    for (const auto entry : entries) out.push_back(prepared(entry));
    return out;
}

// `path` lies at or below `prefix`: equal, or beginning with it (one trailing "/" of the prefix
// aside) and followed by the end or a "/". "/" covers every absolute path.
bool coveredBy(std::string_view path, std::string_view prefix) {
    if (path.empty() || prefix.empty()) return false;
    if (path == prefix) return true;
    if (prefix.ends_with('/')) prefix.remove_suffix(1);
    if (!path.starts_with(prefix)) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// The path as compared by a rule: as written for the allowing rules, lower-cased for the blocking ones.
struct ComparedPath {
    std::string_view exact;
    std::string folded;
};

bool coveredExactly(const ComparedPath& path, const std::vector<Prefix>& prefixes) {
    return std::ranges::any_of(prefixes, [&](const Prefix& p) { return coveredBy(path.exact, p.text); });
}

bool coveredIgnoringCase(const ComparedPath& path, const std::vector<Prefix>& prefixes) {
    return std::ranges::any_of(prefixes, [&](const Prefix& p) { return coveredBy(path.folded, p.folded); });
}

bool coveredByPolicyPrefix(std::string_view path, const std::vector<std::string>& prefixes) {
    return std::ranges::any_of(prefixes, [&](const std::string& p) { return coveredBy(path, trimmed(p)); });
}

const std::vector<Prefix>& trustedRoots() {
    static const std::vector<Prefix> roots = preparedList(ChildExecutionGuardPolicy::trustedInstallRoots);
    return roots;
}

const std::vector<Prefix>& userWritable() {
    static const std::vector<Prefix> prefixes = preparedList(ChildExecutionGuardPolicy::userWritablePrefixes);
    return prefixes;
}

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& names) {
    return std::ranges::find(names, text) != names.end();
}

// A user's Downloads or Desktop folder: "<users or home>/<anyone>/<downloads or desktop>/...".
bool inUserHomeDropFolder(std::string_view foldedPath) {
    std::array<std::string_view, 3> first{};
    std::size_t count = 0;
    while (!foldedPath.empty() && count < first.size()) {
        const auto slash = foldedPath.find('/');
        if (const auto part = foldedPath.substr(0, slash); !part.empty()) first[count++] = part;
        if (slash == std::string_view::npos) break;
        foldedPath.remove_prefix(slash + 1);
    }
    return count == 3 && isOneOf(first[0], ChildExecutionGuardPolicy::homeFolderRoots) &&
           isOneOf(first[2], ChildExecutionGuardPolicy::userWritableHomeFolders);
}

// "." and ".." segments make a path mean something other than what its text shows.
bool hasDotSegment(std::string_view path) {
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (part == "." || part == "..") return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

// The name as the rules compare it: trimmed, the text after its last "/", lower-cased.
std::string preparedName(std::string_view appName) {
    std::string_view name = trimmed(appName);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return lowercased(name);
}

// "python3.11" -> "python", "ruby3.1" -> "ruby"; a name without a version after it stays as it is.
std::string_view withoutVersion(std::string_view name) {
    std::size_t end = name.size();
    while (end > 0 && ((name[end - 1] >= '0' && name[end - 1] <= '9') || name[end - 1] == '.')) --end;
    if (end == 0 || end == name.size() || name[end] < '0' || name[end] > '9') return name;
    return name.substr(0, end);
}

std::optional<std::string> trimmedPath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const std::string_view text = trimmed(*path);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

ChildExecutionGuardDecision allowed(std::optional<std::string> path, std::string_view reason) {
    return {false, std::move(path), std::string(reason), {}};
}

ChildExecutionGuardDecision blocked(std::optional<std::string> path, std::string_view reason, std::string message) {
    return {true, std::move(path), std::string(reason), std::move(message)};
}

ChildExecutionGuardDecision blockedHighRisk(std::optional<std::string> path, std::string_view name) {
    return blocked(std::move(path), Reason::blockedHighRiskExecutable,
                   "Blocked high-risk executable '" + std::string(name) + "'.");
}

}  // namespace

struct ChildExecutionGuardPolicy::PathRuleInput {
    const std::optional<std::string>& path;
    bool mayBeAllowed;  // verified, without dot segments: rules 5 and 7 apply
    const std::vector<std::string>& policyAllowedPathPrefixes;
    bool trustsRootOwnedScriptRoot;
    const WritableByChild& writableByChild;
};

ChildExecutionGuardPolicy::ChildExecutionGuardPolicy(const MonitoringOptions& options)
    : blockHighRisk_(options.blockHighRiskChildExecutables),
      blockMissingPath_(options.blockChildExecutablesWithMissingPath),
      blockOutsideTrustedRoots_(options.blockUnknownChildExecutablesOutsideTrustedRoots),
      highRiskNames_(MonitoringBounds::highRiskExecutableNames(options)),
      configuredGuardUserSids_(MonitoringBounds::watchedAccountIds(options)),
      blockedPrefixes_(preparedList(options.childExecutionBlockedPathPrefixes)),
      allowedPrefixes_(preparedList(options.childExecutionAllowedPathPrefixes)) {
    for (const std::string_view known : interpreterNames()) {
        if (highRiskNames_.contains(std::string(known))) highRiskInterpreters_.insert(interpreterSyntax(known));
    }
}

bool ChildExecutionGuardPolicy::isHighRisk(std::string_view name) const {
    if (name.empty()) return false;
    if (highRiskNames_.contains(std::string(name))) return true;
    const std::string_view stem = withoutVersion(name);
    if (stem.size() != name.size() && highRiskNames_.contains(std::string(stem))) return true;
    // An interpreter under another of its names ("guile-3.0", "luajit-2.1.0-beta3") is as risky as
    // under the one the list gives.
    const InterpreterSyntax* syntax = interpreterSyntax(name);
    return syntax != nullptr && highRiskInterpreters_.contains(syntax);
}

const InterpreterSyntax* ChildExecutionGuardPolicy::judgedInterpreter(std::string_view appName) const {
    const std::string name = preparedName(appName);
    if (!blockHighRisk_ || !isHighRisk(name)) return nullptr;
    return interpreterSyntax(name);
}

bool ChildExecutionGuardPolicy::judgesByGuest(std::string_view appName) const {
    return emulatorSyntax(preparedName(appName)) != nullptr;
}

bool ChildExecutionGuardPolicy::loadsBlockedCode(std::span<const CodePlace> places,
                                                 const WritableByChild& writableByChild) const {
    return std::ranges::any_of(places,
                               [&](const CodePlace& place) { return placeDecision(place, {}, writableByChild).isBlocked; });
}

ChildExecutionGuardDecision ChildExecutionGuardPolicy::evaluate(std::string_view appName,
                                                                const std::optional<std::string>& executablePath,
                                                                ExecutablePathCheck pathCheck, bool isWatchedApp,
                                                                const std::vector<std::string>& policyAllowedPathPrefixes,
                                                                const InterpreterContext& interpreter,
                                                                std::span<const CodePlace> loadedCode,
                                                                const WritableByChild& writableByChild) const {
    const std::string name = preparedName(appName);
    std::optional<std::string> path = trimmedPath(executablePath);
    const bool mayBeAllowed = pathCheck == ExecutablePathCheck::verified && path && !hasDotSegment(*path);

    // Code the process loads from a place the guard blocks runs as much as a program from there.
    if (std::ranges::any_of(loadedCode, [&](const CodePlace& place) {
            return placeDecision(place, policyAllowedPathPrefixes, writableByChild).isBlocked;
        })) {
        return blockedHighRisk(std::move(path), name);
    }
    if (emulatorSyntax(name) != nullptr) {
        return emulatorDecision(name, path, mayBeAllowed, policyAllowedPathPrefixes, interpreter, writableByChild);
    }
    if (blockHighRisk_ && isHighRisk(name)) {
        // Only a genuine interpreter may be judged by its script: a child's own program renamed
        // "sh" would otherwise run by naming a trusted script.
        if (interpreterSyntax(name) != nullptr && path) {
            const ChildExecutionGuardDecision ownPath =
                pathRules({path, mayBeAllowed, policyAllowedPathPrefixes, false, writableByChild});
            if (!ownPath.isBlocked) {
                return interpreterDecision(name, path, ownPath, policyAllowedPathPrefixes, interpreter, writableByChild);
            }
        }
        return blockedHighRisk(std::move(path), name);
    }
    ChildExecutionGuardDecision byPath = pathRules({path, mayBeAllowed, policyAllowedPathPrefixes, false, writableByChild});
    // A watched app's identity is read from its own folder, so one from a place the guard blocks
    // could be anyone's.
    if (isWatchedApp && !byPath.isBlocked) return allowed(std::move(path), Reason::allowedWatchedApp);
    return byPath;
}

ChildExecutionGuardDecision ChildExecutionGuardPolicy::placeDecision(
    const CodePlace& place, const std::vector<std::string>& policyAllowedPathPrefixes,
    const WritableByChild& writableByChild) const {
    const std::optional<std::string> path = trimmedPath(place.path);
    if (place.neverAllowed) return blocked(path, Reason::blockedHighRiskExecutable, {});
    if (!path) return blocked(std::nullopt, Reason::blockedMissingExecutablePath, {});
    if (place.existingFolderAbove) {
        // Whatever would appear in the missing folder would be put into the one above it.
        const std::optional<std::string> above = trimmedPath(*place.existingFolderAbove);
        if (!above) return blocked(path, Reason::blockedMissingExecutablePath, {});
        ChildExecutionGuardDecision decision = pathRules(
            {above, place.isVerified && !hasDotSegment(*above), policyAllowedPathPrefixes, false, writableByChild});
        if (decision.isBlocked) {
            decision.normalizedPath = path;
            return decision;
        }
    }
    return pathRules({path, place.isVerified && !hasDotSegment(*path), policyAllowedPathPrefixes,
                      place.isRootOwnedAndOnlyRootWritable, writableByChild});
}

ChildExecutionGuardDecision ChildExecutionGuardPolicy::pathRules(const PathRuleInput& input) const {
    const auto& path = input.path;
    if (!path) {
        if (blockMissingPath_) {
            return blocked(std::nullopt, Reason::blockedMissingExecutablePath,
                           "Blocked child executable because the image path could not be resolved.");
        }
        return allowed(std::nullopt, Reason::allowedMissingExecutablePath);
    }
    const ComparedPath compared{*path, lowercased(*path)};
    if (coveredIgnoringCase(compared, blockedPrefixes_)) {
        return blocked(path, Reason::blockedBlocklist, "Blocked child executable from a configured blocked path.");
    }
    if (input.mayBeAllowed &&
        (coveredByPolicyPrefix(*path, input.policyAllowedPathPrefixes) || coveredExactly(compared, allowedPrefixes_))) {
        return allowed(path, Reason::allowedAllowlist);
    }
    if (coveredIgnoringCase(compared, userWritable()) || inUserHomeDropFolder(compared.folded) ||
        (input.writableByChild && input.writableByChild(*path))) {
        return blocked(path, Reason::blockedUserWritablePath, "Blocked child executable from a user-writable location.");
    }
    if (input.mayBeAllowed && (coveredExactly(compared, trustedRoots()) ||
                               (input.trustsRootOwnedScriptRoot && coveredBy(*path, rootOwnedScriptRoot)))) {
        return allowed(path, Reason::allowedTrustedInstallRoot);
    }
    if (blockOutsideTrustedRoots_) {
        return blocked(path, Reason::blockedOutsideTrustedRoots,
                       "Blocked child executable outside trusted macOS install roots.");
    }
    return allowed(path, Reason::allowedUnknownExecutableGuardDisabled);
}

ChildExecutionGuardDecision ChildExecutionGuardPolicy::emulatorDecision(
    std::string_view name, const std::optional<std::string>& path, bool mayBeAllowed,
    const std::vector<std::string>& policyAllowedPathPrefixes, const InterpreterContext& interpreter,
    const WritableByChild& writableByChild) const {
    // A high-risk name of its own (the loader's) is only let go for a file known to be a genuine
    // one: a child's own program named like it would otherwise run by naming a trusted program.
    const bool highRiskName = blockHighRisk_ && isHighRisk(name);
    const ChildExecutionGuardDecision ownPath =
        pathRules({path, mayBeAllowed, policyAllowedPathPrefixes, false, writableByChild});
    if (ownPath.isBlocked || (highRiskName && !path)) return highRiskName ? blockedHighRisk(path, name) : ownPath;
    if (interpreter.uncertainty) return blockedHighRisk(path, name);
    if (!interpreter.guest) return interpreter.isSelfContained ? ownPath : blockedHighRisk(path, name);

    // The program it runs stands in its place, with what its command line runs; a decision always
    // names the process's own executable. The code of the emulator's own options was judged with
    // the process's loaded code.
    InterpreterContext asGuest = interpreter;
    asGuest.guest.reset();
    const CodePlace& program = interpreter.guest->place;
    const ExecutablePathCheck check = program.isVerified ? ExecutablePathCheck::verified : ExecutablePathCheck::unverified;
    ChildExecutionGuardDecision decision = evaluate(interpreter.guest->name, program.path, check, false,
                                                    policyAllowedPathPrefixes, asGuest, {}, writableByChild);
    decision.normalizedPath = path;
    return decision;
}

ChildExecutionGuardDecision ChildExecutionGuardPolicy::interpreterDecision(
    std::string_view name, const std::optional<std::string>& path, const ChildExecutionGuardDecision& ownPath,
    const std::vector<std::string>& policyAllowedPathPrefixes, const InterpreterContext& interpreter,
    const WritableByChild& writableByChild) const {
    if (interpreter.uncertainty) return blockedHighRisk(path, name);

    // Every file and folder of code it names stands in the interpreter's place (the script by its
    // name too); a decision always names the process's own executable.
    const auto judged = [&](const CodePlace& place, bool isScript) {
        ChildExecutionGuardDecision decision;
        if (const std::string placeName = preparedName(place.path); isScript && isHighRisk(placeName)) {
            decision = blockedHighRisk(path, placeName);
        } else {
            decision = placeDecision(place, policyAllowedPathPrefixes, writableByChild);
        }
        decision.normalizedPath = path;
        return decision;
    };
    std::optional<ChildExecutionGuardDecision> scriptDecision;
    if (interpreter.script) {
        scriptDecision = judged(*interpreter.script, true);
        if (scriptDecision->isBlocked) return *scriptDecision;
    }
    for (const CodePlace& place : interpreter.code) {
        if (ChildExecutionGuardDecision decision = judged(place, false); decision.isBlocked) return decision;
    }

    if (interpreter.script && !interpreter.runsCommandText) return *scriptDecision;
    if (interpreter.runsModule && !interpreter.runsCommandText) return ownPath;
    const InterpreterSyntax* syntax = interpreterSyntax(name);
    const bool isShellWithoutScript = syntax != nullptr && isShell(*syntax) && !interpreter.script;
    if (isShellWithoutScript && !interpreter.standardInputIsTerminal && interpreter.parentIsAllowed &&
        interpreter.parentIsAllowed()) {
        return allowed(path, Reason::allowedCommandOfTrustedParent);
    }
    if (interpreter.isSelfContained && !interpreter.runsCommandText && !interpreter.script) return ownPath;
    return blockedHighRisk(path, name);
}

}  // namespace norvale::daemon
