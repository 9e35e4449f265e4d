#include "monitoring/posix_process_enforcer.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <expected>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diagnostics/diagnostic_events.hpp"
#include "settings/monitoring_bounds.hpp"
#include "watching/proc_process_tree.hpp"
#include "norvale/platform/login_defs.hpp"

namespace norvale::daemon {

using platform::ProcessHandle;
using HeldProcess = std::expected<ProcessHandle, std::error_code>;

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
                                     const std::string& reason) {
    return end(Termination{processId, appName, userSid, reason}, gracePeriod_, GraceEnd::afterWholeGrace);
}

bool PosixProcessEnforcer::terminateAtOnce(std::int64_t processId, const std::string& appName,
                                           const std::string& userSid, const std::string& reason) {
    return end(Termination{processId, appName, userSid, reason}, std::chrono::duration<double>(0),
               GraceEnd::afterWholeGrace);
}

std::vector<bool> PosixProcessEnforcer::terminateTogether(const std::vector<std::int64_t>& processIds,
                                                          const std::string& appName, const std::string& userSid,
                                                          const std::string& reason) {
    return runTogether(processIds, [&](std::int64_t processId) {
        return end(Termination{processId, appName, userSid, reason}, gracePeriod_, GraceEnd::onceEnded);
    });
}

bool PosixProcessEnforcer::end(const Termination& termination, std::chrono::duration<double> grace,
                               GraceEnd graceEnd) {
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
    const std::unique_ptr<ForkFollower::Following> following = forks_ != nullptr ? forks_->follow() : nullptr;

    // Held before anything is read of it: every reading below describes the held process, or a
    // newcomer that took the id after it ended, which the handle then never reaches.
    const HeldProcess target = signaller_.hold(pid);
    if (!target && platform::isNoSuchProcess(target.error())) return false;

    const auto owner = ownerResolver_(processId);
    if (!owner) return false;
    if (*owner != *subjectUid) {
        logger_.error(std::string("terminate refused: pid ") + std::to_string(processId) + " owned by uid " +
                      std::to_string(*owner) + ", expected " + std::to_string(*subjectUid));
        record(termination, BlockAction::refusedUidMismatch);
        return false;
    }
    const auto targetIdentity = tree_.identity(pid);
    TreeCapture tree = capture({pid}, *subjectUid, {pid});
    if (following) {
        std::vector<std::int32_t> members{pid};
        for (const auto& process : tree.captured) members.push_back(process.pid);
        following->add(members);
    }

    const auto signalTarget = [&](int signalNumber) {
        return target ? signaller_.signal(*target, signalNumber) : target.error();
    };

    bool forcedKill = true;
    if (grace.count() > 0) {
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

    // What the tree started during the grace ends with it, also when the target is gone: a
    // process may fork on the polite signal and let its parent exit.
    extendWithLateDescendants(tree, forcedKill ? std::optional(pid) : std::nullopt, *subjectUid);
    if (following) absorbForks(tree, *following, *subjectUid);
    const std::error_code killError = forcedKill ? signalTarget(SIGKILL) : std::error_code{};
    ReapOutcome outcome;
    reap(tree, outcome);
    if (following) settle(tree, *following, *subjectUid, forcedKill && !killError ? std::optional(pid) : std::nullopt, outcome);
    outcome.refused = static_cast<std::int64_t>(tree.refused.size());

    if (!forcedKill) {
        record(termination, BlockAction::processAlreadyExited, outcome);
        return true;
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

PosixProcessEnforcer::TreeCapture PosixProcessEnforcer::capture(const std::vector<std::int32_t>& roots,
                                                                std::uint32_t subjectUid,
                                                                const std::vector<std::int32_t>& known) {
    const std::set<std::int32_t> skipped(known.begin(), known.end());
    TreeCapture result;
    for (const std::int32_t pid : tree_.descendants(roots, descendantLimit)) {
        if (!skipped.contains(pid)) captureOne(result, pid, subjectUid);
    }
    return result;
}

void PosixProcessEnforcer::captureOne(TreeCapture& tree, std::int32_t pid, std::uint32_t subjectUid) {
    if (!signallable(pid)) {
        logger_.error(std::string("descendant ") + std::to_string(pid) + " of the terminated tree is never signalled");
        tree.refused.insert(pid);
        return;
    }
    HeldProcess handle = signaller_.hold(pid);
    if (!handle && platform::isNoSuchProcess(handle.error())) return;  // it has gone
    const auto identity = tree_.identity(pid);
    if (!identity) return;
    if (identity->uid == subjectUid) {
        tree.captured.push_back(CapturedProcess{pid, *identity, std::move(handle)});
    } else {
        logger_.error(std::string("descendant ") + std::to_string(pid) + " of the terminated tree is owned by uid " +
                      std::to_string(identity->uid) + ", expected " + std::to_string(subjectUid) + ": not signalled");
        tree.refused.insert(pid);
    }
}

void PosixProcessEnforcer::extendWithLateDescendants(TreeCapture& tree, std::optional<std::int32_t> target,
                                                     std::uint32_t subjectUid) {
    std::vector<std::int32_t> roots;
    std::vector<std::int32_t> known;
    if (target) {
        roots.push_back(*target);
        known.push_back(*target);
    }
    for (const auto& process : tree.captured) {
        known.push_back(process.pid);
        if (tree_.identity(process.pid) == process.identity) roots.push_back(process.pid);
    }
    known.insert(known.end(), tree.refused.begin(), tree.refused.end());
    if (roots.empty()) return;

    TreeCapture late = capture(roots, subjectUid, known);
    std::move(tree.captured.begin(), tree.captured.end(), std::back_inserter(late.captured));
    tree.captured = std::move(late.captured);
    tree.refused.merge(late.refused);
}

void PosixProcessEnforcer::absorbForks(TreeCapture& tree, ForkFollower::Following& following,
                                       std::uint32_t subjectUid) {
    std::set<std::int32_t> known(tree.refused.begin(), tree.refused.end());
    for (const auto& process : tree.captured) known.insert(process.pid);
    for (const std::int32_t pid : following.takeForked()) {
        if (!known.contains(pid)) captureOne(tree, pid, subjectUid);
    }
}

void PosixProcessEnforcer::reap(TreeCapture& tree, ReapOutcome& outcome) {
    for (auto& process : tree.captured) {
        if (process.signalled) continue;
        // One that could not be held when captured (out of descriptors) is held now, before its
        // identity is read, so that the reading is of the held process or of none.
        if (!process.handle && !platform::isNoSuchProcess(process.handle.error())) {
            process.handle = signaller_.hold(process.pid);
        }
        const auto current = tree_.identity(process.pid);
        if (!current) continue;
        if (*current != process.identity) {
            logger_.error(std::string("descendant pid ") + std::to_string(process.pid) +
                          " was recycled to another process during the grace: not signalled");
            tree.refused.insert(process.pid);
            continue;
        }
        const std::error_code error =
            process.handle ? signaller_.signal(*process.handle, SIGKILL) : process.handle.error();
        process.signalled = true;
        if (!error) {
            ++outcome.reaped;
        } else if (!platform::isNoSuchProcess(error)) {
            const std::string entry = std::string("pid ") + std::to_string(process.pid) + ": " + error.message();
            outcome.error = outcome.error ? *outcome.error + "; " + entry : entry;
        }
    }
    outcome.refused = static_cast<std::int64_t>(tree.refused.size());
}

void PosixProcessEnforcer::settle(TreeCapture& tree, ForkFollower::Following& following, std::uint32_t subjectUid,
                                  std::optional<std::int32_t> killedTarget, ReapOutcome& outcome) {
    // A process's forks are reported before its end, so once every member killed is reported
    // ended, every member there is has been heard of. Each round is bounded; a member that will not
    // die (stuck in the kernel) costs one round, not the end.
    constexpr int maxRounds = 16;
    constexpr auto roundLimit = std::chrono::milliseconds(500);
    for (int round = 0; round < maxRounds && following.isComplete(); ++round) {
        std::vector<std::int32_t> killed;
        if (killedTarget) killed.push_back(*killedTarget);
        for (const auto& process : tree.captured) {
            if (process.signalled) killed.push_back(process.pid);
        }
        (void)following.awaitEnds(killed, std::chrono::steady_clock::now() + roundLimit);
        const std::size_t before = tree.captured.size();
        absorbForks(tree, following, subjectUid);
        if (tree.captured.size() == before) return;
        reap(tree, outcome);
    }
}

// What one endCopies knows of the processes it met. A fork's child runs its parent's program until
// it runs its own, so a child is noted as its parent is.
struct PosixProcessEnforcer::CopyHunt {
    platform::FileIdentity program;
    std::uint32_t subjectUid = 0;
    std::unordered_set<std::int32_t> copies;  // run the program, or were forked by one that did
    std::unordered_set<std::int32_t> others;  // another account's, or another program's
    std::unordered_map<std::int32_t, std::uint64_t> killed;  // each copy killed, by its start
    std::set<std::int32_t> refused;                          // copies never signalled
    ReapOutcome outcome;
};

std::size_t PosixProcessEnforcer::endCopies(const platform::FileIdentity& program, const std::string& appName,
                                            const std::string& userSid, const std::string& reason) {
    using Clock = std::chrono::steady_clock;
    const Termination termination{0, appName, userSid, reason};
    const auto subjectUid = parseSubjectUid(userSid);
    if (!subjectUid) {
        logger_.error(std::string("ending copies refused: non-numeric subject uid '") + userSid + "'");
        record(termination, BlockAction::refusedMissingSubjectUid);
        return 0;
    }
    if (*subjectUid < firstPersonUid_) {
        logger_.error(std::string("ending copies refused: subject uid ") + std::to_string(*subjectUid) +
                      " is a system account");
        record(termination, BlockAction::refusedSystemSubjectUid);
        return 0;
    }

    // Heard from before the look, so a copy forked while it looks is not missed.
    const std::unique_ptr<ForkFollower::Listening> listening = forks_ != nullptr ? forks_->listen() : nullptr;
    CopyHunt hunt;
    hunt.program = program;
    hunt.subjectUid = *subjectUid;
    const auto began = Clock::now();
    const auto longest = began + copiesLongest;
    auto lastSeen = began;
    if (lookForCopies(hunt)) lastSeen = Clock::now();

    bool heardAll = listening && listening->isComplete();
    while (heardAll) {
        const auto until = std::min(lastSeen + copiesQuietWhile, longest);
        if (Clock::now() >= until) break;
        for (const ForkFollower::Fork& fork : listening->awaitForks(until)) {
            if (forkDuringHunt(hunt, fork)) lastSeen = Clock::now();
        }
        heardAll = listening->isComplete();
    }
    if (!heardAll) {
        // Forks may go unheard: /proc is looked at until a quiet while of looks found none.
        constexpr int quietLooks = static_cast<int>(copiesQuietWhile / copiesLookInterval);
        constexpr int mostLooks = static_cast<int>(copiesLongest / copiesLookInterval);
        int quiet = 0;
        for (int look = 0; quiet < quietLooks && look < mostLooks && Clock::now() < longest; ++look) {
            (void)sleeper_.sleepFor(copiesLookInterval, std::stop_token{});
            quiet = lookForCopies(hunt) ? 0 : quiet + 1;
        }
    }

    hunt.outcome.refused = static_cast<std::int64_t>(hunt.refused.size());
    record(termination, BlockAction::copiesEnded, hunt.outcome);
    return static_cast<std::size_t>(hunt.outcome.reaped);
}

bool PosixProcessEnforcer::lookForCopies(CopyHunt& hunt) {
    bool found = false;
    for (const std::int32_t pid : tree_.processIds()) {
        const auto owner = tree_.owner(pid);
        if (!owner) continue;  // gone
        if (*owner != hunt.subjectUid) {
            hunt.others.insert(pid);
            continue;
        }
        const auto file = tree_.executableFile(pid);
        if (!file) continue;
        if (*file != hunt.program) {
            hunt.others.insert(pid);
            continue;
        }
        hunt.others.erase(pid);  // it may have started the program since
        hunt.copies.insert(pid);
        if (killCopy(hunt, pid)) found = true;
    }
    return found;
}

bool PosixProcessEnforcer::forkDuringHunt(CopyHunt& hunt, const ForkFollower::Fork& fork) {
    if (hunt.others.contains(fork.parent)) {
        hunt.others.insert(fork.child);
        return false;
    }
    if (hunt.copies.contains(fork.parent)) {
        hunt.copies.insert(fork.child);
        killCopy(hunt, fork.child);
        return true;  // a copy was made, whether it is still there or not
    }
    // A parent not met yet: its child tells which program it runs. One gone before it could be read
    // is left unnoted: whatever it forked names it as its parent, and is read in its turn.
    const auto owner = tree_.owner(fork.child);
    if (!owner) return false;
    if (*owner == hunt.subjectUid) {
        const auto file = tree_.executableFile(fork.child);
        if (!file) return false;
        if (*file == hunt.program) {
            // The parent runs the program too, unseen by the look.
            hunt.copies.insert(fork.parent);
            hunt.copies.insert(fork.child);
            killCopy(hunt, fork.child);
            killCopy(hunt, fork.parent);
            return true;
        }
    }
    hunt.others.insert(fork.parent);
    hunt.others.insert(fork.child);
    return false;
}

bool PosixProcessEnforcer::killCopy(CopyHunt& hunt, std::int32_t pid) {
    if (!signallable(pid)) {
        if (!hunt.refused.insert(pid).second) return false;
        logger_.error(std::string("copy pid ") + std::to_string(pid) + " is never signalled");
        return true;
    }
    // Held before it is read: the readings describe the held process, or a newcomer the hold never reaches.
    HeldProcess handle = signaller_.hold(pid);
    if (!handle && platform::isNoSuchProcess(handle.error())) return true;  // it was there, and has gone
    const auto identity = tree_.identity(pid);
    if (!identity) return true;
    const auto killed = hunt.killed.find(pid);
    if (killed != hunt.killed.end() && killed->second == identity->startMicros) return false;  // not gone yet
    if (identity->uid != hunt.subjectUid || tree_.executableFile(pid) != hunt.program) return false;
    const std::error_code error = handle ? signaller_.signal(*handle, SIGKILL) : handle.error();
    hunt.killed[pid] = identity->startMicros;
    if (!error) {
        ++hunt.outcome.reaped;
    } else if (!platform::isNoSuchProcess(error)) {
        const std::string entry = std::string("pid ") + std::to_string(pid) + ": " + error.message();
        hunt.outcome.error = hunt.outcome.error ? *hunt.outcome.error + "; " + entry : entry;
    }
    return true;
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
    }
    diagnostics_.write(DiagnosticEvent::blockAction, payload);
}

}  // namespace norvale::daemon
