#pragma once
// The cells that a run of the daemon left behind when it was killed in an ending's grace, taken up
// at the next start before anything else is watched. Their processes are judged by the name of the
// cell, which carries the subject of its ending: a process of that subject is ended, with a
// "block_action" record like any other ending; any other process (one of another owner that a
// member started, a set-user-id program it ran) is let go of, out of the cell, and left running. A
// cell whose name carries no subject ends only processes of person accounts, each as its own
// owner's; a subject below the first person uid ends nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "diagnostics/monitor_diagnostics.hpp"
#include "watching/process_tree_reader.hpp"
#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class LeftOverCells {
public:
    // The reason the records of these endings give.
    static constexpr std::string_view reason = "left_over_cell";
    // How long a cell is given to freeze, and to empty once killed.
    static constexpr std::chrono::seconds patience{2};

    // The name a record gives a process: its program's file name.
    using NameReader = std::function<std::string(std::int32_t)>;

    // Collaborators; each must outlive the call.
    struct Dependencies {
        const ProcessTreeReader* processTree = nullptr;  // null: the proc file system
        platform::ProcessSignaller* signaller = nullptr;  // null: pidfds
        NameReader nameOf{};                              // empty: from the proc file system
        platform::LogSink* logSink = nullptr;             // null: the default sink
    };

    // Ends or lets go of what lives in every cell `containment` hands over as left behind, and
    // removes the cells. Processes of uids below `firstPersonUid`, the daemon itself and ids
    // below 2 are never signalled.
    static void takeUp(platform::ProcessContainment& containment, MonitorDiagnostics& diagnostics,
                       std::uint32_t firstPersonUid, const Dependencies& dependencies);
};

}  // namespace norvale::daemon
