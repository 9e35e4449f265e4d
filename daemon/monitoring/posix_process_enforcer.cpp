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
#include "monitoring/cell_end.hpp"
#include "monitoring/patience.hpp"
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
                  : platform::Logger(std::string(logSubsystem), std::string(logCategory))) {}

PosixProcessEnforcer::~PosixProcessEnforcer() = default;

// One ending, step by step: up to the polite signal (with a wait for the new cell to freeze), the
// grace (one wait, or short ones when it ends with its process), the check after it, and the end
// (in the cell, CellEnd's steps; without one, the waits for the ends of what was killed). A step
// that cannot hold or read the target for lack of descriptors, memory or tasks lets go of what it
// took and is tried again after a wait; nothing is recorded of it meanwhile.
class PosixProcessEnforcer::Run final : public ProcessEnforcer::Ending {
public:
    Run(PosixProcessEnforcer& enforcer, std::int64_t processId, std::string appName, std::string userSid,
        std::string reason, std::vector<std::int64_t> lineage, Grace grace)
        : e_(enforcer), appName_(std::move(appName)), userSid_(std::move(userSid)), reason_(std::move(reason)),
          termination_{processId, appName_, userSid_, reason_}, lineage_(std::move(lineage)),
          grace_(grace == Grace::none ? std::chrono::duration<double>(0) : e_.gracePeriod_),
          graceEndsWithProcess_(grace == Grace::untilEnded) {}

    std::optional<std::chrono::duration<double>> step() override {
        switch (phase_) {
            case Phase::begin: return begin();
            case Phase::cellFreezing: return cellFreezing();
            case Phase::inGrace: return inGrace();
            case Phase::afterGrace: return afterGrace();
            case Phase::endingInCell: return endingInCell();
            case Phase::settling: return settling();
            case Phase::over: break;
        }
        return std::nullopt;
    }
    bool result() const override { return result_; }

private:
    enum class Phase { begin, cellFreezing, inGrace, afterGrace, endingInCell, settling, over };
    using Wait = std::optional<std::chrono::duration<double>>;

    // Without a cell, how many rounds of waiting for the ends of what was killed, and how long each.
    static constexpr int settleRounds = 16;
    static constexpr std::chrono::milliseconds settleRoundPatience{500};

    Wait over(bool result) {
        phase_ = Phase::over;
        result_ = result;
        return std::nullopt;
    }

    // Waits before the same step is tried again, longer each time.
    Wait retry(const std::error_code& error) {
        e_.noteShortage(error);
        std::chrono::duration<double> wait = shortageRetryFirst;
        for (int i = 0; i < retries_ && wait < shortageRetryLongest; ++i) wait *= 2;
        ++retries_;
        return std::min<std::chrono::duration<double>>(wait, shortageRetryLongest);
    }

    Wait begin() {
        const std::int64_t processId = termination_.processId;
        const auto subjectUid = parseSubjectUid(userSid_);
        if (!subjectUid) {
            e_.logger_.error(std::string("terminate refused: non-numeric subject uid '") + userSid_ + "' for pid " +
                             std::to_string(processId));
            e_.record(termination_, BlockAction::refusedMissingSubjectUid);
            return over(false);
        }
        if (*subjectUid < e_.firstPersonUid_) {
            e_.logger_.error(std::string("terminate refused: subject uid ") + std::to_string(*subjectUid) +
                             " is a system account, for pid " + std::to_string(processId));
            e_.record(termination_, BlockAction::refusedSystemSubjectUid);
            return over(false);
        }
        if (!e_.signallable(processId)) {
            e_.logger_.error(std::string("terminate refused: pid ") + std::to_string(processId) + " is never signalled");
            return over(false);
        }
        subjectUid_ = *subjectUid;
        pid_ = static_cast<std::int32_t>(processId);

        // From here on every fork of the tree is heard, before anything of it is read or signalled.
        following_ = e_.forks_ != nullptr ? e_.forks_->follow() : nullptr;

        // Held before anything is read of it: every reading below describes the held process, or a
        // newcomer that took the id after it ended, which the handle then never reaches.
        target_ = e_.signaller_.hold(pid_);
        if (!target_ && platform::isShortOfResources(target_.error())) return letGoAndRetry(target_.error());
        std::optional<ProcessIdentity> identity;
        if (target_ || !platform::isNoSuchProcess(target_.error())) {
            const auto read = e_.tree_.readIdentity(pid_);
            if (!read) return letGoAndRetry(read.error());
            identity = *read;
        }
        if (identity && identity->uid != subjectUid_) {
            e_.logger_.error(std::string("terminate refused: pid ") + std::to_string(processId) + " owned by uid " +
                             std::to_string(identity->uid) + ", expected " + std::to_string(subjectUid_));
            e_.record(termination_, BlockAction::refusedUidMismatch);
            return over(false);
        }
        // A target that has gone leaves its lineage to end, if it has one.
        there_ = identity ? std::optional(pid_) : std::nullopt;
        if (!there_ && lineage_.empty()) return over(false);
        targetIdentity_ = identity;
        // The target in a frozen cell first: what it forks from now on is born there, and its tree
        // stands still while it is captured.
        OpenedCell opened = e_.openCell(there_, target_, subjectUid_);
        cell_ = std::move(opened.cell);
        if (!cell_) return gather(false);
        targetIn_ = opened.targetIn;
        phase_ = Phase::cellFreezing;
        return cellFreezing();
    }

    // Nothing is kept of a begin that could not hold or read its target.
    Wait letGoAndRetry(const std::error_code& error) {
        following_.reset();
        target_ = std::unexpected(error);
        return retry(error);
    }

    // The new cell was asked to freeze: the rest of the run is gathered once it is frozen, or once
    // the patience is used up (it is then gathered as it forks, the cell still holding its forks).
    Wait cellFreezing() {
        const auto state = cell_->state();
        if (!state) {
            e_.logger_.error("the ending's cell cannot freeze (" + state.error().message +
                             "): its forks are followed instead");
            cell_.reset();
            return gather(false);
        }
        if (state->frozen) return gather(targetIn_);
        if (const auto wait = cellPatience_.nextWait()) return wait;
        e_.logger_.error("the ending's cell is not frozen a while after it was asked to");
        return gather(false);
    }

    // Captures the run and gathers it into the cell, then asks the target to close. `targetFrozen`:
    // the target is in the cell and the cell was seen frozen, so the target forks nothing until the
    // thaw and the children a look finds now are all it has.
    Wait gather(bool targetFrozen) {
        capture_ = e_.captureRun(there_, lineage_, subjectUid_);
        if (following_) {
            std::vector<std::int32_t> members;
            if (there_) members.push_back(pid_);
            for (const auto& process : capture_.captured) members.push_back(process.pid);
            following_->add(members);
        }
        if (cell_ && !e_.gatherInto(*cell_, capture_, there_, targetIdentity_, targetFrozen, following_.get(),
                                    subjectUid_)) {
            cell_.reset();
        }
        // What the processes in the cell fork from now on is born in it: no fork needs hearing.
        if (cell_) following_.reset();

        forcedKill_ = there_.has_value();
        if (!there_ || grace_.count() <= 0) return end();
        if (cell_) {
            if (const auto thawed = cell_->thaw(); !thawed) {
                e_.logger_.error("thawing the cell failed: " + thawed.error().message);
            }
        }
        e_.record(termination_, BlockAction::gracefulCloseRequested);
        (void)signalTarget(SIGTERM);  // whatever it answers, the check after the grace decides
        retries_ = 0;
        if (!graceEndsWithProcess_) {
            phase_ = Phase::afterGrace;
            return grace_;
        }
        phase_ = Phase::inGrace;
        graceLeft_ = grace_;
        return inGrace();
    }

    // A grace that ends with its process: short waits while it is there.
    Wait inGrace() {
        if (graceLeft_.count() > 0 && !targetHasEnded()) {
            const auto wait = std::min<std::chrono::duration<double>>(graceLeft_, graceCheckInterval);
            graceLeft_ -= wait;
            return wait;
        }
        return afterGrace();
    }

    // The same readings that decide after the grace: gone, or the id now another's. A target that
    // cannot be read is taken to be there.
    bool targetHasEnded() const {
        const auto read = e_.tree_.readIdentity(pid_);
        if (!read) return false;
        const auto& now = *read;
        return !now || now->uid != subjectUid_ || (targetIdentity_ && now != targetIdentity_);
    }

    Wait afterGrace() {
        phase_ = Phase::afterGrace;
        const auto read = e_.tree_.readIdentity(pid_);
        if (!read) return retry(read.error());
        const std::int64_t processId = termination_.processId;
        const auto& now = *read;
        if (!now) {
            forcedKill_ = false;
        } else if (now->uid != subjectUid_) {
            e_.logger_.error(std::string("forced kill skipped: pid ") + std::to_string(processId) + " recycled to uid " +
                             std::to_string(now->uid) + " during grace");
            forcedKill_ = false;
        } else if (targetIdentity_ && now != targetIdentity_) {
            e_.logger_.error(std::string("forced kill skipped: pid ") + std::to_string(processId) +
                             " recycled to a new process during grace");
            forcedKill_ = false;
        }
        return end();
    }

    Wait end() {
        if (cell_) {
            // Each process in the cell is checked for its owner; the target, when it is to be
            // killed, is killed through its own hold, just before the cell.
            cellEnd_.emplace(
                *cell_, "the ending's cell",
                [this](std::int32_t pid, const ProcessIdentity& identity) { return judgeInCell(pid, identity); },
                [this] { killError_ = forcedKill_ ? signalTarget(SIGKILL) : std::error_code{}; },
                CellEnd::Dependencies{e_.tree_, e_.signaller_, e_.logger_});
            phase_ = Phase::endingInCell;
            return endingInCell();
        }
        // What the tree started during the grace ends with it, also when the target is gone: a
        // process may fork on the polite signal and let its parent exit.
        e_.extendWithLateDescendants(capture_, forcedKill_ ? std::optional(pid_) : std::nullopt, subjectUid_);
        if (following_) e_.absorbForks(capture_, *following_, subjectUid_);
        killError_ = forcedKill_ ? signalTarget(SIGKILL) : std::error_code{};
        e_.reap(capture_, outcome_);
        if (!following_) return finish();
        phase_ = Phase::settling;
        return settling();
    }

    CellEnd::Verdict judgeInCell(std::int32_t pid, const ProcessIdentity& identity) {
        if (identity.uid == subjectUid_ && e_.signallable(pid)) {
            return forcedKill_ && pid == pid_ ? CellEnd::Verdict::apart : CellEnd::Verdict::end;
        }
        e_.logger_.error("process " + std::to_string(pid) + " in the ending's cell is owned by uid " +
                         std::to_string(identity.uid) + ", expected " + std::to_string(subjectUid_) +
                         ": let go of, not signalled");
        capture_.refused.insert(pid);
        return CellEnd::Verdict::letGo;
    }

    Wait endingInCell() {
        if (const auto wait = cellEnd_->step()) return wait;
        const CellEnd::Outcome& ended = cellEnd_->outcome();
        if (ended.unlisted) {
            // Without the list nothing in the cell can be checked: only the processes captured are ended.
            e_.logger_.error("the ending's cell cannot be listed (" + ended.unlisted->message +
                             "): the captured are killed alone");
            killError_ = forcedKill_ ? signalTarget(SIGKILL) : std::error_code{};
            e_.reap(capture_, outcome_);
        }
        for (const CellEnd::Kill& kill : ended.kills) {
            if (!kill.error) {
                ++outcome_.reaped;
                outcome_.ended.push_back(kill.pid);
            } else if (!platform::isNoSuchProcess(kill.error)) {
                const std::string entry = std::string("pid ") + std::to_string(kill.pid) + ": " + kill.error.message();
                outcome_.error = outcome_.error ? *outcome_.error + "; " + entry : entry;
            }
        }
        cellEnd_.reset();
        cell_.reset();
        return finish();
    }

    // Without a cell, after the kills: waits for the killed members' ends, so that every fork they
    // made is heard, and ends what they forked, until no new member comes. Each round is bounded; a
    // member that will not die (stuck in the kernel) costs one round, not the end.
    Wait settling() {
        while (settled_ < settleRounds && following_->isComplete()) {
            // A process's forks are reported before its end, so once every member killed is
            // reported ended, every member there is has been heard of.
            std::vector<std::int32_t> killed;
            if (forcedKill_ && !killError_) killed.push_back(pid_);
            for (const auto& process : capture_.captured) {
                if (process.signalled) killed.push_back(process.pid);
            }
            if (!following_->awaitEnds(killed, std::chrono::steady_clock::now())) {
                if (const auto wait = roundPatience_.nextWait()) return wait;
            }
            ++settled_;
            roundPatience_ = Patience(settleRoundPatience);
            const std::size_t before = capture_.captured.size();
            e_.absorbForks(capture_, *following_, subjectUid_);
            if (capture_.captured.size() == before) break;
            e_.reap(capture_, outcome_);
        }
        return finish();
    }

    Wait finish() {
        outcome_.refused = static_cast<std::int64_t>(capture_.refused.size());
        following_.reset();

        if (!forcedKill_) {
            e_.record(termination_, BlockAction::processAlreadyExited, outcome_);
            return over(there_.has_value());
        }
        if (killError_) {
            e_.logger_.error(std::string("forced kill of pid ") + std::to_string(termination_.processId) +
                             " failed: " + killError_.message());
        }
        e_.record(termination_, killError_ ? BlockAction::killFailed : BlockAction::processKilled, outcome_);
        return over(!killError_);
    }

    std::error_code signalTarget(int signalNumber) {
        return target_ ? e_.signaller_.signal(*target_, signalNumber) : target_.error();
    }

    PosixProcessEnforcer& e_;
    const std::string appName_;
    const std::string userSid_;
    const std::string reason_;
    const Termination termination_;
    const std::vector<std::int64_t> lineage_;
    const std::chrono::duration<double> grace_;
    const bool graceEndsWithProcess_;

    Phase phase_ = Phase::begin;
    bool result_ = false;
    int retries_ = 0;
    std::uint32_t subjectUid_ = 0;
    std::int32_t pid_ = 0;
    std::unique_ptr<ForkFollower::Following> following_;
    HeldProcess target_ = std::unexpected(std::make_error_code(std::errc::no_such_process));
    std::optional<std::int32_t> there_;
    std::optional<ProcessIdentity> targetIdentity_;
    std::unique_ptr<platform::ContainmentCell> cell_;
    bool targetIn_ = false;
    Patience cellPatience_{CellEnd::patience};
    TreeCapture capture_;
    bool forcedKill_ = false;
    std::chrono::duration<double> graceLeft_{0};
    std::optional<CellEnd> cellEnd_;  // the end in the cell, once under way; goes before the cell
    int settled_ = 0;
    Patience roundPatience_{settleRoundPatience};
    std::error_code killError_;
    ReapOutcome outcome_;
};

std::unique_ptr<PosixProcessEnforcer::Run> PosixProcessEnforcer::newRun(
    std::int64_t processId, std::string appName, std::string userSid, std::string reason,
    std::vector<std::int64_t> lineage, Grace grace) {
    return std::make_unique<Run>(*this, processId, std::move(appName), std::move(userSid), std::move(reason),
                                 std::move(lineage), grace);
}

bool PosixProcessEnforcer::carry(Run& run) {
    while (const auto wait = run.step()) (void)sleeper_.sleepFor(*wait, std::stop_token{});
    return run.result();
}

bool PosixProcessEnforcer::terminate(std::int64_t processId, const std::string& appName, const std::string& userSid,
                                     const std::string& reason, const std::vector<std::int64_t>& lineage) {
    return carry(*newRun(processId, appName, userSid, reason, lineage, Grace::whole));
}

bool PosixProcessEnforcer::terminateAtOnce(std::int64_t processId, const std::string& appName,
                                           const std::string& userSid, const std::string& reason,
                                           const std::vector<std::int64_t>& lineage) {
    return carry(*newRun(processId, appName, userSid, reason, lineage, Grace::none));
}

std::unique_ptr<ProcessEnforcer::Ending> PosixProcessEnforcer::ending(std::int64_t processId, std::string appName,
                                                                      std::string userSid, std::string reason,
                                                                      std::vector<std::int64_t> lineage, Grace grace) {
    return newRun(processId, std::move(appName), std::move(userSid), std::move(reason), std::move(lineage), grace);
}

void PosixProcessEnforcer::noteShortage(const std::error_code& error) {
    if (shortageLogged_.exchange(true)) return;
    logger_.error("The daemon is short of descriptors, memory or tasks (" + error.message() +
                  "): an ending that meets it waits and tries again, and never takes its process for gone");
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
