#include "monitoring/posix_process_enforcer.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <expected>
#include <limits>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/diagnostic_events.hpp"
#include "settings/monitoring_bounds.hpp"
#include "watching/proc_process_tree.hpp"
#include "norvale/platform/login_defs.hpp"

namespace norvale::daemon {

// The caller's words for one termination, copied into every record of it.
struct PosixProcessEnforcer::Termination {
    std::int64_t processId = 0;
    const std::string& appName;
    const std::string& userSid;
    const std::string& reason;
};

namespace {

// A decimal unsigned 32-bit number, digits only.
std::optional<std::uint32_t> parseSubjectUid(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

PosixProcessEnforcer::Settings PosixProcessEnforcer::settingsFrom(const MonitoringOptions& options) {
    return Settings{
        .gracePeriod =
            std::chrono::duration<double>(static_cast<double>(MonitoringBounds::gracefulCloseSeconds(options))),
        .firstPersonUid = platform::firstPersonUid(),
    };
}

PosixProcessEnforcer::PosixProcessEnforcer(Settings settings, MonitorDiagnostics& diagnostics)
    : PosixProcessEnforcer(settings, diagnostics, Dependencies{}) {}

PosixProcessEnforcer::PosixProcessEnforcer(Settings settings, MonitorDiagnostics& diagnostics,
                                           Dependencies dependencies)
    : gracePeriod_(settings.gracePeriod.count() > 0 ? settings.gracePeriod : std::chrono::duration<double>(0)),
      firstPersonUid_(settings.firstPersonUid),
      ownProcessId_(::getpid()),
      diagnostics_(diagnostics),
      ownerResolver_(std::move(dependencies.ownerResolver)),
      ownTree_(dependencies.processTree ? nullptr : std::make_unique<ProcProcessTree>()),
      ownSignaller_(dependencies.signaller ? nullptr : std::make_unique<platform::PidfdProcessSignaller>()),
      ownSleeper_(dependencies.sleeper ? nullptr : std::make_unique<platform::SystemSleeper>()),
      tree_(dependencies.processTree ? *dependencies.processTree : *ownTree_),
      signaller_(dependencies.signaller ? *dependencies.signaller : *ownSignaller_),
      sleeper_(dependencies.sleeper ? *dependencies.sleeper : *ownSleeper_),
      forks_(dependencies.forks),
      containment_(dependencies.containment),
      logger_(dependencies.logSink
                  ? platform::Logger(std::string(logSubsystem), std::string(logCategory), *dependencies.logSink)
                  : platform::Logger(std::string(logSubsystem), std::string(logCategory))) {
    if (!ownerResolver_) {
        ownerResolver_ = [&tree = tree_](std::int64_t processId) -> std::optional<std::uint32_t> {
            if (processId < 1 || processId > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
            const auto identity = tree.identity(static_cast<std::int32_t>(processId));
            if (!identity) return std::nullopt;
            return identity->uid;
        };
    }
}

PosixProcessEnforcer::~PosixProcessEnforcer() = default;

bool PosixProcessEnforcer::terminate(std::int64_t processId, const std::string& appName, const std::string& userSid,
                                     const std::string& reason, const std::vector<std::int64_t>& lineage) {
    return end(Termination{processId, appName, userSid, reason}, gracePeriod_, GraceEnd::afterWholeGrace, lineage);
}

bool PosixProcessEnforcer::terminateAtOnce(std::int64_t processId, const std::string& appName,
                                           const std::string& userSid, const std::string& reason,
                                           const std::vector<std::int64_t>& lineage) {
    return end(Termination{processId, appName, userSid, reason}, std::chrono::duration<double>(0),
               GraceEnd::afterWholeGrace, lineage);
}

std::vector<bool> PosixProcessEnforcer::terminateTogether(const std::vector<std::int64_t>& processIds,
                                                          const std::string& appName, const std::string& userSid,
                                                          const std::string& reason) {
    return runTogether(processIds, [&](std::int64_t processId) {
        return end(Termination{processId, appName, userSid, reason}, gracePeriod_, GraceEnd::onceEnded, {});
    });
}

bool PosixProcessEnforcer::end(const Termination& termination, std::chrono::duration<double> grace,
                               GraceEnd graceEnd, const std::vector<std::int64_t>& lineage) {
    const std::int64_t processId = termination.processId;
    const std::string& userSid = termination.userSid;

    const auto subjectUid = parseSubjectUid(userSid);
    if (!subjectUid) {
        logger_.error(std::string("terminate refused: non-numeric subject uid '") + userSid + "' for pid " +
                      std::to_string(processId));
        record(termination, BlockAction::refusedMissingSubjectUid);
        return false;
    }
    if (*subjectUid < firstPersonUid_) {
        logger_.error(std::string("terminate refused: subject uid ") + std::to_string(*subjectUid) +
                      " is a system account, for pid " + std::to_string(processId));
        record(termination, BlockAction::refusedSystemSubjectUid);
        return false;
    }
    if (!signallable(processId)) {
        logger_.error(std::string("terminate refused: pid ") + std::to_string(processId) + " is never signalled");
        return false;
    }
    const auto pid = static_cast<std::int32_t>(processId);

    // From here on every fork of the tree is heard, before anything of it is read or signalled.
    std::unique_ptr<ForkFollower::Following> following = forks_ != nullptr ? forks_->follow() : nullptr;

    // Held before anything is read of it: every reading below describes the held process, or a
    // newcomer that took the id after it ended, which the handle then never reaches.
    const HeldProcess target = signaller_.hold(pid);
    std::optional<std::uint32_t> owner;
    if (target || !platform::isNoSuchProcess(target.error())) owner = ownerResolver_(processId);
    if (owner && *owner != *subjectUid) {
        logger_.error(std::string("terminate refused: pid ") + std::to_string(processId) + " owned by uid " +
                      std::to_string(*owner) + ", expected " + std::to_string(*subjectUid));
        record(termination, BlockAction::refusedUidMismatch);
        return false;
    }
    // A target that has gone leaves its lineage to end, if it has one.
    const std::optional<std::int32_t> there = owner ? std::optional(pid) : std::nullopt;
    if (!there && lineage.empty()) return false;
    const auto targetIdentity = there ? tree_.identity(pid) : std::nullopt;
    // The target in a frozen cell first: what it forks from now on is born there, and its tree
    // stands still while it is captured.
    std::unique_ptr<platform::ContainmentCell> cell = openCell(there, target, *subjectUid);
    TreeCapture tree = captureRun(there, lineage, *subjectUid);
    if (following) {
        std::vector<std::int32_t> members;
        if (there) members.push_back(pid);
        for (const auto& process : tree.captured) members.push_back(process.pid);
        following->add(members);
    }
    if (cell && !gatherInto(*cell, tree, there, targetIdentity, following.get(), *subjectUid)) cell.reset();
    // What the processes in the cell fork from now on is born in it: no fork needs hearing.
    if (cell) following.reset();

    const auto signalTarget = [&](int signalNumber) {
        return target ? signaller_.signal(*target, signalNumber) : target.error();
    };

    bool forcedKill = there.has_value();
    if (there && grace.count() > 0) {
        if (cell) {
            if (const auto thawed = cell->thaw(); !thawed) logger_.error("thawing the cell failed: " + thawed.error().message);
        }
        record(termination, BlockAction::gracefulCloseRequested);
        (void)signalTarget(SIGTERM);  // whatever it answers, the check after the grace decides
        awaitGrace(pid, targetIdentity, *subjectUid, grace, graceEnd);

        const auto ownerAfter = ownerResolver_(processId);
        if (!ownerAfter) {
            forcedKill = false;
        } else if (*ownerAfter != *subjectUid) {
            logger_.error(std::string("forced kill skipped: pid ") + std::to_string(processId) + " recycled to uid " +
                          std::to_string(*ownerAfter) + " during grace");
            forcedKill = false;
        } else if (targetIdentity && tree_.identity(pid) != targetIdentity) {
            logger_.error(std::string("forced kill skipped: pid ") + std::to_string(processId) +
                          " recycled to a new process during grace");
            forcedKill = false;
        }
    }

    ReapOutcome outcome;
    std::error_code killError;
    if (cell) {
        killError = endInCell(*cell, tree, pid, [&] { return signalTarget(SIGKILL); }, forcedKill, *subjectUid, outcome);
    } else {
        // What the tree started during the grace ends with it, also when the target is gone: a
        // process may fork on the polite signal and let its parent exit.
        extendWithLateDescendants(tree, forcedKill ? std::optional(pid) : std::nullopt, *subjectUid);
        if (following) absorbForks(tree, *following, *subjectUid);
        killError = forcedKill ? signalTarget(SIGKILL) : std::error_code{};
        reap(tree, outcome);
        if (following) {
            settle(tree, *following, *subjectUid, forcedKill && !killError ? std::optional(pid) : std::nullopt,
                   outcome);
        }
    }
    outcome.refused = static_cast<std::int64_t>(tree.refused.size());

    if (!forcedKill) {
        record(termination, BlockAction::processAlreadyExited, outcome);
        return there.has_value();
    }
    if (killError)
        logger_.error(std::string("forced kill of pid ") + std::to_string(processId) +
                      " failed: " + killError.message());
    record(termination, killError ? BlockAction::killFailed : BlockAction::processKilled, outcome);
    return !killError;
}

void PosixProcessEnforcer::awaitGrace(std::int32_t pid, const std::optional<ProcessIdentity>& targetIdentity,
                                      std::uint32_t subjectUid, std::chrono::duration<double> grace,
                                      GraceEnd graceEnd) {
    if (graceEnd == GraceEnd::afterWholeGrace) {
        (void)sleeper_.sleepFor(grace, std::stop_token{});
        return;
    }
    // The same readings that decide after the grace: gone, or the id now another's.
    const auto ended = [&] {
        const auto owner = ownerResolver_(pid);
        return !owner || *owner != subjectUid || (targetIdentity && tree_.identity(pid) != targetIdentity);
    };
    for (auto left = grace; left.count() > 0 && !ended();) {
        const auto step = std::min<std::chrono::duration<double>>(left, graceCheckInterval);
        (void)sleeper_.sleepFor(step, std::stop_token{});
        left -= step;
    }
}

PosixProcessEnforcer::TreeCapture PosixProcessEnforcer::captureRun(std::optional<std::int32_t> target,
                                                                   const std::vector<std::int64_t>& lineage,
                                                                   std::uint32_t subjectUid) {
    // The lineage first, each held and checked before its descendants are looked for.
    TreeCapture named;
    std::vector<std::int32_t> roots;
    if (target) roots.push_back(*target);
    for (const std::int64_t processId : lineage) {
        if (processId < 1 || processId > std::numeric_limits<std::int32_t>::max()) {
            logger_.error(std::string("lineage process ") + std::to_string(processId) + " is no process id: ignored");
            continue;
        }
        const auto pid = static_cast<std::int32_t>(processId);
        if (std::ranges::find(roots, pid) != roots.end() || named.refused.contains(pid)) continue;
        captureOne(named, pid, subjectUid, "lineage process");
        if (!named.captured.empty() && named.captured.back().pid == pid) roots.push_back(pid);
    }
    std::vector<std::int32_t> known = roots;
    known.insert(known.end(), named.refused.begin(), named.refused.end());
    TreeCapture tree = capture(roots, subjectUid, known);
    std::move(named.captured.begin(), named.captured.end(), std::back_inserter(tree.captured));
    tree.refused.merge(named.refused);
    return tree;
}

bool PosixProcessEnforcer::signallable(std::int64_t processId) const {
    // 0 and negative ids address process groups, 1 is init; the daemon never ends itself.
    return processId >= 2 && processId <= std::numeric_limits<std::int32_t>::max() && processId != ownProcessId_;
}

void PosixProcessEnforcer::record(const Termination& termination, std::string_view action,
                                  const std::optional<ReapOutcome>& outcome) {
    TerminatePayload payload{
        .processId = termination.processId,
        .appName = termination.appName,
        .userSid = termination.userSid,
        .reason = termination.reason,
        .action = std::string(action),
        .gracePeriodSeconds = static_cast<std::int64_t>(std::min(gracePeriod_.count(), 1e15)),
    };
    if (outcome) {
        payload.reapedDescendants = outcome->reaped;
        payload.refusedDescendants = outcome->refused;
        payload.killError = outcome->error;
        payload.endedProcessIds = outcome->ended;
    }
    diagnostics_.write(DiagnosticEvent::blockAction, payload);
}

}  // namespace norvale::daemon
