#pragma once
// The endings under way, in one place: which processes are being ended (one ending per process at
// a time), which programs of a child are being ended or were less than a grace ago (EndingPrograms:
// a relaunch then is ended at once), and which runs are being ended. Every ending of the daemon
// (CarriedEndings) is taken up here before its first step and let go of after its last; starts,
// sweeps and the guard ask here whether what they meet is being ended already.
//
// It also hears the forks of followed processes from the lifecycle watcher (ForkListener): a fork of
// a run being ended is stopped with SIGSTOP through a held pidfd the moment it is heard, on the
// watcher's thread, before it can fork on. A program that hands itself on to a copy every
// millisecond, or floods forks, is then caught where its ending reaches it. Once an ending has let
// its run go, no fork of that run is stopped any more.
//
// Safe for concurrent use: the endings, the orchestrator (under its lock) and the watcher's thread
// call it. It calls nothing of theirs but the records, which it reads outside its own lock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "monitoring/ending_programs.hpp"
#include "watching/fork_listener.hpp"
#include "watching/process_records.hpp"
#include "watching/program_run.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class EndingsUnderWay final : public ForkListener {
public:
    struct Dependencies {
        const ProcessRecords* records = nullptr;          // required: the run a fork shares; must outlive this
        platform::ProcessSignaller* signaller = nullptr;  // stops the forks; null: pidfds
        platform::LogSink* logSink = nullptr;             // null: the system log
    };

    // One ending as it is taken up and let go.
    struct Ending {
        std::int64_t processId = 0;
        std::string subject{};
        std::optional<std::string> program{};  // its verified executable; none: no program is noted
        SharedRun run{};                       // the run it ends; none: no run's forks are stopped
    };

    // `grace`: how long after its ending a program's relaunch is still ended at once.
    EndingsUnderWay(std::chrono::duration<double> grace, Dependencies dependencies);

    EndingsUnderWay(const EndingsUnderWay&) = delete;
    EndingsUnderWay& operator=(const EndingsUnderWay&) = delete;

    // Takes up `ending` at `now`, of a process that started at `processStarted`: from now on its
    // process counts as being ended, its program as ending, and its run's forks are stopped as they
    // come. None, and nothing taken up, when an ending of that process is under way already; else
    // whether the process is to be ended at once (EndingPrograms::endsAtOnce, asked before this
    // ending is noted).
    std::optional<bool> begin(const Ending& ending, const std::optional<platform::WallTime>& processStarted,
                              platform::WallTime now);
    // Lets go of `ending`, taken up by begin(), over at `now`.
    void finish(const Ending& ending, platform::WallTime now);

    // Whether an ending of `processId` is under way.
    bool isEnding(std::int64_t processId) const;
    // Whether some ending under way ends `run`.
    bool isBeingEnded(const SharedRun& run) const;
    // Whether any ending is under way.
    bool anyUnderWay() const;

    // The watcher's: stops `child` when the run it shares with `parent` is being ended.
    bool forked(std::int64_t parent, std::int64_t child) override;

private:
    bool isBeingEndedLocked(const ProgramRun* run) const { return runs_.contains(run); }
    // Stops `pid`: held first, so that the stop reaches the fork heard, or nobody.
    void stop(std::int64_t pid);

    const ProcessRecords* records_;
    platform::PidfdProcessSignaller systemSignaller_;
    platform::ProcessSignaller& signaller_;
    const platform::Logger logger_;
    mutable std::mutex mutex_;
    // All below: guarded by mutex_.
    std::set<std::int64_t> processes_;
    EndingPrograms programs_;
    // The runs being ended, each held while some ending ends it, with how many do.
    std::unordered_map<const ProgramRun*, std::pair<SharedRun, int>> runs_;
};

}  // namespace norvale::daemon
