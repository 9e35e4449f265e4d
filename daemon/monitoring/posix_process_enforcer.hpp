#pragma once
// The daemon's process enforcer. It ends a process in three careful steps:
//   - it signals only processes of the subject the policy acts for, and never for a subject below
//     the first person uid (a policy naming root must not let the daemon end root's processes);
//   - it asks politely first (SIGTERM), waits the grace period, and checks before the forced kill
//     (SIGKILL) that the process id still names the same process;
//   - it ends the whole tree the process started, and the lineage the caller names (other
//     processes of the same run): these are captured before the polite signal, each checked for
//     its owner when captured; they never get the polite signal.
// Every process is held (ProcessSignaller) from the moment it is captured, before anything of it is
// read, so a signal or a move can reach only the captured process even when its id is reused. It
// never signals a process id below 2 or the daemon itself, nor a process of another owner. Every
// decision is written to the diagnostic log as "block_action" (TerminatePayload); the final record
// names every process killed besides the target.
//
// Where the machine has cgroup v2 (ProcessContainment), an ending has a cell of its own: the target
// goes in first and the cell is frozen while the captured processes join it, so that none of them
// can fork its way out meanwhile; from then on everything they fork is born in the cell, whatever
// parent the kernel names for it (clone(CLONE_PARENT)). The cell thaws for the polite signal and
// the grace, and is frozen again for the end (CellEnd): each process in it is checked for its owner
// (one of another owner is let go of, never signalled), then the cell is killed whole and emptied.
// A cell that does not freeze (a thread of the target waiting on a file system that never answers)
// holds up nothing: the ending waits for the freeze between its steps, and goes on without it once
// CellEnd::patience has passed.
//
// Without cgroup v2, or when a move is refused (a container that forbids it), it follows the
// tree's forks (ForkFollower) from before the polite signal until the end: a process forked by a
// member is a member too, and is captured and killed (each checked for its identity when killed)
// whether the target was still running after the grace or not. Once every member killed is
// reported ended, every fork of the tree has been heard, so the end is final. Forks the kernel
// reports with another parent (clone(CLONE_PARENT)) escape it.
//
// Terminations hold no shared state: several may run at once, from any thread. An ending is carried
// in steps by its caller (ending()), so that its grace, and every wait for a cell or for the ends
// of the processes it killed, holds only its process handles, no thread; terminate() carries one
// on the calling thread, its waits through the sleeper.
//
// A hold or a reading that fails for lack of descriptors, memory or tasks says nothing of the
// process: the ending waits a moment and tries again, and never takes the process for gone. The
// first such failure is logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>
#include <string_view>

#include "diagnostics/monitor_diagnostics.hpp"
#include "settings/monitoring_options.hpp"
#include "monitoring/block_action_record.hpp"
#include "watching/fork_follower.hpp"
#include "monitoring/process_enforcer.hpp"
#include "watching/process_tree_reader.hpp"
#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class PosixProcessEnforcer final : public ProcessEnforcer {
public:
    static constexpr std::string_view logSubsystem = "com.norvale.vantor.mr";
    static constexpr std::string_view logCategory = "process-enforcer";
    // At most this many descendants are found by one capture.
    static constexpr std::int64_t descendantLimit = 4096;

    struct Settings {
        std::chrono::duration<double> gracePeriod{5.0};  // negative values are taken as 0
        std::uint32_t firstPersonUid = 1000;             // subjects below it are refused
    };

    // The grace from gracefulCloseSeconds; the first person uid from the machine's login rules.
    static Settings settingsFrom(const MonitoringOptions& options);

    // Collaborators; each given one must outlive the enforcer. A process's owner is the uid of its
    // identity in the tree (a zombie has gone).
    struct Dependencies {
        const ProcessTreeReader* processTree = nullptr;  // null: the proc file system
        platform::ProcessSignaller* signaller = nullptr;    // null: pidfds
        platform::Sleeper* sleeper = nullptr;               // terminate()'s waits; null: the steady clock
        platform::LogSink* logSink = nullptr;               // null: the default sink
        ForkFollower* forks = nullptr;                      // the tree's forks; null: /proc alone
        platform::ProcessContainment* containment = nullptr;  // cells for endings; null: none
    };

    PosixProcessEnforcer(Settings settings, MonitorDiagnostics& diagnostics);
    PosixProcessEnforcer(Settings settings, MonitorDiagnostics& diagnostics, Dependencies dependencies);
    ~PosixProcessEnforcer() override;

    PosixProcessEnforcer(const PosixProcessEnforcer&) = delete;
    PosixProcessEnforcer& operator=(const PosixProcessEnforcer&) = delete;

    std::chrono::duration<double> gracePeriod() const { return gracePeriod_; }

    bool terminate(std::int64_t processId, const std::string& appName, const std::string& userSid,
                   const std::string& reason, const std::vector<std::int64_t>& lineage = {}) override;
    bool terminateAtOnce(std::int64_t processId, const std::string& appName, const std::string& userSid,
                         const std::string& reason, const std::vector<std::int64_t>& lineage = {}) override;
    // The ending in steps: the grace, every wait for the cell to freeze or to empty or for the
    // processes killed to be reported ended, and every wait for a process that cannot be read for
    // lack of descriptors, memory or tasks, is a wait between two steps. With Grace::untilEnded, a
    // process that ends on the polite signal (or whose id passes to another process) ends its grace
    // there.
    std::unique_ptr<Ending> ending(std::int64_t processId, std::string appName, std::string userSid,
                                   std::string reason, std::vector<std::int64_t> lineage, Grace grace) override;

    // How often a grace that ends with its process looks whether the process is still there.
    static constexpr std::chrono::milliseconds graceCheckInterval{50};
    // The first wait before an ending short of descriptors, memory or tasks tries again; each
    // further one doubles it, up to the longest.
    static constexpr std::chrono::milliseconds shortageRetryFirst{50};
    static constexpr std::chrono::milliseconds shortageRetryLongest{1000};

private:
    struct Termination;  // the caller's words, copied into every record
    class Run;  // one ending, step by step (posix_process_enforcer.cpp)
    std::unique_ptr<Run> newRun(std::int64_t processId, std::string appName, std::string userSid, std::string reason,
                                std::vector<std::int64_t> lineage, Grace grace);
    // Carries a run on the calling thread, its waits through the sleeper.
    bool carry(Run& run);
    // A reading or a hold failed for lack of descriptors, memory or tasks: logged the first time.
    void noteShortage(const std::error_code& error);

    using HeldProcess = std::expected<platform::ProcessHandle, std::error_code>;
    // A process of the tree or of the lineage as seen when it was captured, held from then on (or
    // why it could not be).
    struct CapturedProcess {
        std::int32_t pid = 0;
        ProcessIdentity identity;
        HeldProcess handle;
        bool signalled = false;  // killed by a reap already
        bool contained = false;  // moved into the ending's cell, or gone when it was to be moved
    };
    struct TreeCapture {
        std::vector<CapturedProcess> captured;  // in capture order
        std::set<std::int32_t> refused;         // owned by another user, found recycled, or never signalled
    };
    struct ReapOutcome {
        std::int64_t reaped = 0;
        std::int64_t refused = 0;
        std::optional<std::string> error;  // the failed kills, "pid <n>: <text>" joined by "; "
        std::vector<std::int64_t> ended;   // the processes killed besides the target, in the order killed
    };

    // The target's lineage and the descendants of both, captured.
    TreeCapture captureRun(std::optional<std::int32_t> target, const std::vector<std::int64_t>& lineage,
                           std::uint32_t subjectUid);

    // ---- The tree through /proc and the fork follower (posix_process_enforcer_tree.cpp) ----
    TreeCapture capture(const std::vector<std::int32_t>& roots, std::uint32_t subjectUid,
                        const std::vector<std::int32_t>& known);
    // Adds `pid` to the capture when it may be signalled and is the subject's; else to the refused.
    // `role` names it in the log ("descendant").
    void captureOne(TreeCapture& tree, std::int32_t pid, std::uint32_t subjectUid, std::string_view role = "descendant");
    // Captures the descendants of the live captured processes and of `target` (when it is still
    // the process it was) not captured yet; the target's own are not looked for when it can have
    // had none since the last look (`targetSettled`). The target is never captured as a descendant.
    void extendWithLateDescendants(TreeCapture& capture, std::optional<std::int32_t> target, std::uint32_t subjectUid,
                                   bool targetSettled = false);
    // Captures the members the fork follower heard of since the last look.
    void absorbForks(TreeCapture& tree, ForkFollower::Following& following, std::uint32_t subjectUid);
    // Kills the captured processes not killed yet; adds what it did to `outcome`.
    void reap(TreeCapture& capture, ReapOutcome& outcome);

    // ---- The ending's cell (posix_process_enforcer_cell.cpp) ----
    struct OpenedCell {
        std::unique_ptr<platform::ContainmentCell> cell;
        bool targetIn = false;  // the target is in the cell
    };
    // A new cell for an ending of `subjectUid`'s, holding the target when it is there, asked to
    // freeze; none when the machine has no containment or it refused (the ending then follows forks).
    OpenedCell openCell(std::optional<std::int32_t> target, const HeldProcess& handle, std::uint32_t subjectUid);
    // Moves every captured process into the cell, then what a look at the tree and the forks heard
    // add, until a look adds none, and bounds the cell's tasks to those it then holds and a few
    // more. A target frozen in the cell before it was captured (`targetFrozen`) is not looked at
    // again. False when the cell refused, which is then of no use: the ending goes on without it.
    bool gatherInto(platform::ContainmentCell& cell, TreeCapture& tree, std::optional<std::int32_t> target,
                    const std::optional<ProcessIdentity>& targetIdentity, bool targetFrozen,
                    ForkFollower::Following* following, std::uint32_t subjectUid);
    // Moves the captured processes not moved yet into the cell; false when a move was refused.
    bool contain(platform::ContainmentCell& cell, TreeCapture& tree);
    bool signallable(std::int64_t processId) const;
    void record(const Termination& termination, std::string_view action,
                const std::optional<ReapOutcome>& outcome = std::nullopt);

    const std::chrono::duration<double> gracePeriod_;
    const std::uint32_t firstPersonUid_;
    const std::int64_t ownProcessId_;
    MonitorDiagnostics& diagnostics_;
    std::unique_ptr<ProcessTreeReader> ownTree_;
    std::unique_ptr<platform::ProcessSignaller> ownSignaller_;
    std::unique_ptr<platform::Sleeper> ownSleeper_;
    const ProcessTreeReader& tree_;
    platform::ProcessSignaller& signaller_;
    platform::Sleeper& sleeper_;
    ForkFollower* const forks_;
    platform::ProcessContainment* const containment_;
    const platform::Logger logger_;
    std::atomic<bool> shortageLogged_{false};
};

}  // namespace norvale::daemon
