#pragma once
// The cells that a run of the daemon left behind when it was killed in an ending's grace, taken up
// at the next start, each as an ending of its own carried step by step (CarriedEndings), while
// watching starts. Their processes are judged by the name of the cell, which carries the subject
// of its ending: a process of that subject is ended, with a "block_action" record like any other
// ending; any other process (one of another owner that a member started, a set-user-id program it
// ran) is let go of, out of the cell, and left running. A cell whose name carries no subject ends
// only processes of person accounts, each as its own owner's; a subject below the first person uid
// ends nothing. The end of each cell is CellEnd's: frozen first, each member checked for its owner.
//
// Each process to end is registered as being ended (Registration) from its judgement until its
// cell is over, so that an ending of this run does not take it up meanwhile.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/monitor_diagnostics.hpp"
#include "monitoring/cell_end.hpp"
#include "watching/process_tree_reader.hpp"
#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class LeftOverCells {
public:
    // The reason the records of these endings give.
    static constexpr std::string_view reason = "left_over_cell";

    // The name a record gives a process: its program's file name.
    using NameReader = std::function<std::string(std::int32_t)>;

    // Where the processes a cell ends are registered as being ended.
    struct Registration {
        // `pid` of `subject` is to be ended; false when an ending of it is under way already.
        std::function<bool(std::int32_t pid, std::uint32_t subject)> begin{};
        // The cell of `pid`, registered by begin(), is over; `killed`: its kill succeeded.
        std::function<void(std::int32_t pid, std::uint32_t subject, bool killed)> finish{};
    };

    // Collaborators; each given one must outlive the takings up.
    struct Dependencies {
        const ProcessTreeReader* processTree = nullptr;  // null: the proc file system
        platform::ProcessSignaller* signaller = nullptr;  // null: pidfds
        NameReader nameOf{};                              // empty: from the proc file system
        platform::LogSink* logSink = nullptr;             // null: the default sink
        Registration registration{};                      // empty: nothing is registered
    };

    // What every taking up shares. Processes of uids below `firstPersonUid`, the daemon itself and
    // ids below 2 are never signalled.
    LeftOverCells(MonitorDiagnostics& diagnostics, std::uint32_t firstPersonUid, Dependencies dependencies);

    LeftOverCells(const LeftOverCells&) = delete;
    LeftOverCells& operator=(const LeftOverCells&) = delete;

    // The taking up of one cell, step by step. It removes the cell (and with it, unsignalled,
    // whatever still lives in it) once over.
    class TakeUp {
    public:
        TakeUp(std::shared_ptr<const LeftOverCells> cells, platform::LeftOverCell cell);
        ~TakeUp();
        TakeUp(const TakeUp&) = delete;
        TakeUp& operator=(const TakeUp&) = delete;

        // Does the next part of the taking up; how long to wait before the part after it, or none
        // once over.
        std::optional<std::chrono::duration<double>> step();

    private:
        CellEnd::Verdict judge(std::int32_t pid, const ProcessIdentity& identity);
        void finish();

        const std::shared_ptr<const LeftOverCells> cells_;
        platform::LeftOverCell cell_;
        const std::string named_;
        std::optional<CellEnd> end_;
        struct Registered {
            std::int32_t pid;
            std::uint32_t subject;
        };
        std::vector<Registered> registered_;
    };

private:
    bool signallable(std::int32_t pid) const;
    void record(std::int32_t pid, std::uint32_t subject, const std::error_code& error) const;

    MonitorDiagnostics& diagnostics_;
    const std::uint32_t firstPersonUid_;
    const std::unique_ptr<const ProcessTreeReader> ownTree_;
    const std::unique_ptr<platform::ProcessSignaller> ownSignaller_;
    const ProcessTreeReader& tree_;
    platform::ProcessSignaller& signaller_;
    const NameReader nameOf_;
    const platform::Logger logger_;
    const Registration registration_;
};

}  // namespace norvale::daemon
