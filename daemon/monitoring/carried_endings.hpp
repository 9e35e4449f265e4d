#pragma once
// Every ending of the daemon, carried on one carrier and registered in one registry: the
// orchestrator's terminations, the further endings its looks start, the companion's kill, the web
// filter's closing of a browser and the taking up of the cells a run left behind. An ending is a
// chain of steps on the carrier (EndingCarrier): the enforcer's ending (ProcessEnforcer::ending()),
// whose grace and every wait for a cell to freeze or to empty is a wait between two steps, then,
// for an ending of a run, the looks for what still runs that run, each found ended at once as an
// ending of its own. So however many endings wait, and whatever a child's programs do to make them
// wait, none holds a thread, and an ending started after them is carried at once.
//
// Each ending is taken up in the registry (EndingsUnderWay) before its first step and let go of
// after its last: a relaunch or a fork of something being ended is known as such whoever started
// the ending, and one process is ended by one ending at a time (a caller may join the ending under
// way instead, to hear how it is over).
//
// Safe for concurrent use. Calls back only through the Done given to start(), on a carrier thread,
// holding no lock of its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "diagnostics/monitor_diagnostics.hpp"
#include "monitoring/ending_carrier.hpp"
#include "monitoring/endings_under_way.hpp"
#include "monitoring/left_over_cells.hpp"
#include "monitoring/process_endings.hpp"
#include "monitoring/process_enforcer.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_records.hpp"
#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class CarriedEndings final : public ProcessEndings {
public:
    // Threads that carry every ending's steps, however many endings there are.
    static constexpr std::size_t defaultWorkers = 16;
    // How long an ending goes on after the ones that still run a run it ended.
    static constexpr std::chrono::seconds lineageEndingLongest{3};

    // Collaborators; each given one must outlive the endings.
    struct Dependencies {
        ProcessEnforcer* enforcer = nullptr;  // required
        // What each process runs: the runs ended, and what still runs them; required.
        const ProcessRecords* records = nullptr;
        // The endings under way, which the lifecycle watcher tells of forks; null: a registry of
        // its own, which hears of no fork, with `grace` as its grace.
        EndingsUnderWay* registry = nullptr;
        std::chrono::duration<double> grace{5.0};
        // A process's verified program and start, so that a relaunch of a program being ended is
        // ended at once; null: no program is noted.
        const ProcessInspector* inspector = nullptr;
        const platform::WallClock* wallClock = nullptr;  // null: the system's
        // How long a look for what still runs a run waits for the process events sent before it.
        std::chrono::steady_clock::duration execWait = std::chrono::milliseconds(500);
        platform::LogSink* logSink = nullptr;  // null: the system log
        std::size_t workers = defaultWorkers;
    };

    explicit CarriedEndings(Dependencies dependencies);
    // Waits for every ending under way to be over.
    ~CarriedEndings() override;

    CarriedEndings(const CarriedEndings&) = delete;
    CarriedEndings& operator=(const CarriedEndings&) = delete;

    Begun start(Request request, Done done = {}, IfUnderWay ifUnderWay = IfUnderWay::refuse) override;

    // Takes up the cells `containment` hands over as left behind, each as an ending of its own
    // (LeftOverCells), and returns at once. `diagnostics` and `containment` must outlive them;
    // `dependencies.registration` is this registry's.
    void takeUpLeftOvers(platform::ProcessContainment& containment, MonitorDiagnostics& diagnostics,
                         std::uint32_t firstPersonUid, LeftOverCells::Dependencies dependencies);

    // What is being ended now.
    const EndingsUnderWay& registry() const { return registry_; }

    // Returns once no ending is under way, those started meanwhile included.
    void awaitIdle();

private:
    struct Chain;  // one ending and where its steps have got to
    Begun begin(Request request, Done done, IfUnderWay ifUnderWay, bool looks);
    EndingCarrier::Step stepOf(std::shared_ptr<Chain> chain);
    std::optional<EndingCarrier::Next> step(const std::shared_ptr<Chain>& chain);
    // One look for what still runs the chain's run once its process has been ended; what it finds
    // is ended at once. The wait before the next look, or none once the looks are done.
    std::optional<std::chrono::duration<double>> lookForWhatStillRuns(Chain& chain);
    // The chain is over: its caller and whoever joined it hear how, and its ending is let go of.
    void finish(Chain& chain);
    // Lets go of `ending` in the registry; those who joined it hear `terminated`.
    void letGo(const EndingsUnderWay::Ending& ending, bool terminated);
    // Starts a chain of no enforcer's ending (a left-over cell's); false when no thread could carry it.
    bool carry(EndingCarrier::Step step);
    EndingCarrier::Step takeUpStep(std::shared_ptr<LeftOverCells::TakeUp> takeUp);
    // A chain is over.
    void chainOver();

    ProcessEnforcer& enforcer_;
    const ProcessRecords& records_;
    std::optional<EndingsUnderWay> ownRegistry_;
    EndingsUnderWay& registry_;
    const ProcessInspector* const inspector_;
    const platform::SystemWallClock systemClock_;
    const platform::WallClock& wallClock_;
    const std::chrono::steady_clock::duration execWait_;
    const platform::Logger logger_;

    std::mutex mutex_;
    std::condition_variable idle_;
    // Guarded by mutex_, with the registry's begin and finish: those who joined an ending under
    // way, by its process; and the chains under way.
    std::map<std::int64_t, std::vector<Done>> joined_;
    std::size_t chains_ = 0;

    // Declared last: it goes first, once every chain has ended.
    EndingCarrier carrier_;
};

}  // namespace norvale::daemon
