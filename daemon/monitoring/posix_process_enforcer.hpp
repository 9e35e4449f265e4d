#pragma once
// The daemon's process enforcer. It ends a process in three careful steps:
//   - it signals only processes of the subject the policy acts for, and never for a subject below
//     the first person uid (a policy naming root must not let the daemon end root's processes);
//   - it asks politely first (SIGTERM), waits the grace period, and checks before the forced kill
//     (SIGKILL) that the process id still names the same process;
//   - it ends the whole tree the process started: descendants are captured before the polite
//     signal (and again after the grace), each checked for its owner when captured and for its
//     identity when killed; they never get the polite signal. From before the polite signal until
//     the end it follows the tree's forks (ForkFollower): a process forked by a member (one that
//     forks on the polite signal and lets its parent exit, say) is a member too, and is ended with
//     the tree whether the target was still running after the grace or not. Once every member
//     killed is reported ended, every fork of the tree has been heard, so the end is final.
// Every process is held (ProcessSignaller) from the moment it is captured, so a signal can reach
// only the captured process even when its id is reused; the identity checks decide what is
// recorded. It never signals a process id below 2 or the daemon itself. Every decision is written
// to the diagnostic log as "block_action" (TerminatePayload).
//
// Ending the copies of a program (endCopies) kills at once every process of the subject that runs
// the program's file: those one look at /proc finds, and every one a fork heard from then on makes
// (ForkFollower::Listening), until none has been seen for copiesQuietWhile, and for copiesLongest
// at most. Each is held before it is checked for its owner and its file, then killed through the
// hold. A fork's child is read only when its parent is not known yet: the child of a copy is a copy,
// that of another account's process or of another program is passed over unread. Without the
// kernel's events (or once they were lost) it looks at /proc every copiesLookInterval instead. One
// "block_action" (BlockAction::copiesEnded) records what it did.
//
// Terminations hold no shared state: several may run at once, from any thread. Ending several
// processes together (terminateTogether) runs their terminations at once, and each one's grace ends
// as soon as its process has ended.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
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
    // Ending copies lasts until no copy has been seen for this long, and never longer than the other.
    static constexpr std::chrono::milliseconds copiesQuietWhile{300};
    static constexpr std::chrono::milliseconds copiesLongest{3000};
    // Without the kernel's forks, copies are looked for in /proc this often.
    static constexpr std::chrono::milliseconds copiesLookInterval{50};

    struct Settings {
        std::chrono::duration<double> gracePeriod{5.0};  // negative values are taken as 0
        std::uint32_t firstPersonUid = 1000;             // subjects below it are refused
    };

    // The grace from gracefulCloseSeconds; the first person uid from the machine's login rules.
    static Settings settingsFrom(const MonitoringOptions& options);

    // The effective uid of a process, or none when it has gone; callable from any thread.
    using OwnerResolver = std::function<std::optional<std::uint32_t>(std::int64_t)>;

    // Collaborators; each given one must outlive the enforcer.
    struct Dependencies {
        OwnerResolver ownerResolver{};                   // empty: the uid of the tree's identity (a zombie has gone)
        const ProcessTreeReader* processTree = nullptr;  // null: the proc file system
        platform::ProcessSignaller* signaller = nullptr;    // null: pidfds
        platform::Sleeper* sleeper = nullptr;               // the grace; null: the steady clock
        platform::LogSink* logSink = nullptr;               // null: the default sink
        ForkFollower* forks = nullptr;                      // the tree's forks; null: /proc alone
    };

    PosixProcessEnforcer(Settings settings, MonitorDiagnostics& diagnostics);
    PosixProcessEnforcer(Settings settings, MonitorDiagnostics& diagnostics, Dependencies dependencies);
    ~PosixProcessEnforcer() override;

    PosixProcessEnforcer(const PosixProcessEnforcer&) = delete;
    PosixProcessEnforcer& operator=(const PosixProcessEnforcer&) = delete;

    std::chrono::duration<double> gracePeriod() const { return gracePeriod_; }

    bool terminate(std::int64_t processId, const std::string& appName, const std::string& userSid,
                   const std::string& reason) override;
    bool terminateAtOnce(std::int64_t processId, const std::string& appName, const std::string& userSid,
                         const std::string& reason) override;
    // Each process as terminate() ends it, all at once; a process that ends on the polite signal
    // (or whose id passes to another process) ends its grace there, so the call returns once every
    // process has ended or been killed after the grace.
    std::vector<bool> terminateTogether(const std::vector<std::int64_t>& processIds, const std::string& appName,
                                        const std::string& userSid, const std::string& reason) override;
    std::size_t endCopies(const platform::FileIdentity& program, const std::string& appName,
                          const std::string& userSid, const std::string& reason) override;

    // How often a grace that ends with its process looks whether the process is still there.
    static constexpr std::chrono::milliseconds graceCheckInterval{50};

private:
    struct Termination;  // the caller's words, copied into every record
    // Whether the wait after the polite signal lasts the whole grace, or ends with the process.
    enum class GraceEnd { afterWholeGrace, onceEnded };
    bool end(const Termination& termination, std::chrono::duration<double> grace, GraceEnd graceEnd);

    // A descendant as seen when it was captured, held from then on (or why it could not be).
    struct CapturedProcess {
        std::int32_t pid = 0;
        ProcessIdentity identity;
        std::expected<platform::ProcessHandle, std::error_code> handle;
        bool signalled = false;  // killed by a reap already
    };
    struct TreeCapture {
        std::vector<CapturedProcess> captured;  // in capture order
        std::set<std::int32_t> refused;         // owned by another user, found recycled, or never signalled
    };
    struct ReapOutcome {
        std::int64_t reaped = 0;
        std::int64_t refused = 0;
        std::optional<std::string> error;  // the failed kills, "pid <n>: <text>" joined by "; "
    };

    void awaitGrace(std::int32_t pid, const std::optional<ProcessIdentity>& targetIdentity, std::uint32_t subjectUid,
                    std::chrono::duration<double> grace, GraceEnd graceEnd);
    TreeCapture capture(const std::vector<std::int32_t>& roots, std::uint32_t subjectUid,
                        const std::vector<std::int32_t>& known);
    // Adds `pid` to the capture when it may be signalled and is the subject's; else to the refused.
    void captureOne(TreeCapture& tree, std::int32_t pid, std::uint32_t subjectUid);
    // Captures the descendants of the live captured processes and of `target` (when it is still
    // the process it was) not captured yet.
    void extendWithLateDescendants(TreeCapture& capture, std::optional<std::int32_t> target, std::uint32_t subjectUid);
    // Captures the members the fork follower heard of since the last look.
    void absorbForks(TreeCapture& tree, ForkFollower::Following& following, std::uint32_t subjectUid);
    // Kills the captured processes not killed yet; adds what it did to `outcome`.
    void reap(TreeCapture& capture, ReapOutcome& outcome);
    // After the kills: waits for the killed members' ends, so that every fork they made is heard,
    // and ends what they forked, until no new member comes.
    void settle(TreeCapture& tree, ForkFollower::Following& following, std::uint32_t subjectUid,
                std::optional<std::int32_t> killedTarget, ReapOutcome& outcome);
    struct CopyHunt;  // what one endCopies knows of the processes it met
    // Looks at every process once: kills the copies, notes the others; true when it found a copy.
    bool lookForCopies(CopyHunt& hunt);
    // A fork heard while hunting: true when its child is a copy.
    bool forkDuringHunt(CopyHunt& hunt, const ForkFollower::Fork& fork);
    // Holds `pid`, checks that it is the subject's and runs the program, and kills it. True when it
    // is a copy not killed before (or one that has gone since it was met).
    bool killCopy(CopyHunt& hunt, std::int32_t pid);
    bool signallable(std::int64_t processId) const;
    void record(const Termination& termination, std::string_view action,
                const std::optional<ReapOutcome>& outcome = std::nullopt);

    const std::chrono::duration<double> gracePeriod_;
    const std::uint32_t firstPersonUid_;
    const std::int64_t ownProcessId_;
    MonitorDiagnostics& diagnostics_;
    OwnerResolver ownerResolver_;
    std::unique_ptr<ProcessTreeReader> ownTree_;
    std::unique_ptr<platform::ProcessSignaller> ownSignaller_;
    std::unique_ptr<platform::Sleeper> ownSleeper_;
    const ProcessTreeReader& tree_;
    platform::ProcessSignaller& signaller_;
    platform::Sleeper& sleeper_;
    ForkFollower* const forks_;
    const platform::Logger logger_;
};

}  // namespace norvale::daemon
