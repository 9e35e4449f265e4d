#pragma once
// The end of a cell, step by step: the enforcer's end of an ending's cell and the taking up of the
// cells a run left behind both go this way. The cell is frozen first, so that its processes neither
// fork nor change their owner while they are judged (a process stuck in the kernel never stops: the
// end goes on without the freeze once its patience is used up). Each process in it is held, then
// judged by its owner: one not to be signalled is let go of, out of the cell, unsignalled. Then the
// cell is killed whole and awaited empty; when something not to be signalled could not leave it,
// or the whole kill fails, the processes to end are killed one by one through their holds.
//
// A process whose owner cannot be read now (the daemon short of descriptors, memory or tasks) is
// never killed unchecked: it is let go of too, still held, and judged again a moment later, until
// its owner can be read (it is then ended through its hold, or left running) or it has gone.
//
// Each step does what can be done at once and says how long to wait before the next one; the
// caller carries them, and holds the cell and the collaborators until the end is over. Not safe for
// concurrent use.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "monitoring/patience.hpp"
#include "watching/process_identity.hpp"
#include "watching/process_tree_reader.hpp"
#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class CellEnd {
public:
    // How long the cell is given to freeze, and to empty once killed, before the end goes on.
    static constexpr std::chrono::seconds patience{2};
    // The first wait before a process whose owner could not be read is judged again; each further
    // one doubles it, up to the longest.
    static constexpr std::chrono::milliseconds rejudgeFirst{50};
    static constexpr std::chrono::milliseconds rejudgeLongest{1000};

    enum class Verdict {
        end,    // ended with the cell
        letGo,  // not to be signalled: let go of, out of the cell (the judge logs why)
        apart,  // ended by the caller through a hold of its own (beforeKill): neither let go of nor counted
    };
    // Judges a process of the cell, read as `identity` while it was held.
    using Judge = std::function<Verdict(std::int32_t pid, const ProcessIdentity& identity)>;

    // A process judged to end, and what its kill answered (none: killed).
    struct Kill {
        std::int32_t pid = 0;
        ProcessIdentity identity{};
        std::error_code error{};
    };
    struct Outcome {
        // The cell could not be listed: nothing of it was judged or killed (beforeKill did not run).
        std::optional<platform::ContainmentError> unlisted{};
        std::vector<Kill> kills{};  // in the order killed
        int letGo = 0;              // judged not to be signalled, and out of the cell
    };

    struct Dependencies {
        const ProcessTreeReader& tree;
        platform::ProcessSignaller& signaller;
        const platform::Logger& logger;
    };

    // The end of `cell`, named `named` in the log ("the ending's cell"). `beforeKill` runs once the
    // processes are judged, just before the kill. The freeze is asked at the first step.
    CellEnd(platform::ContainmentCell& cell, std::string named, Judge judge, std::function<void()> beforeKill,
            Dependencies dependencies);

    CellEnd(const CellEnd&) = delete;
    CellEnd& operator=(const CellEnd&) = delete;

    // Does the next part of the end; how long to wait before the part after it, or none once over.
    std::optional<std::chrono::duration<double>> step();

    // What was done, once over.
    const Outcome& outcome() const { return outcome_; }

private:
    using HeldProcess = std::expected<platform::ProcessHandle, std::error_code>;
    using Wait = std::optional<std::chrono::duration<double>>;
    enum class Phase { begin, freezing, emptying, rejudging, over };
    // A process let go of because its owner could not be read, held, to be judged again.
    struct Unread {
        std::int32_t pid = 0;
        HeldProcess handle;
        bool released = false;  // out of the cell
    };

    Wait freezing();
    // Judges every process in the cell, lets go of those not to end, and kills the cell.
    Wait judgeAndKill();
    Wait emptying();
    // Judges again the processes whose owner could not be read; those of the ending are killed
    // through their holds, the others are left out of the cell.
    Wait rejudging();
    // Lets go of a process not to end; false when it could not leave the cell.
    bool letGo(std::int32_t pid, const HeldProcess& handle);
    Wait over();

    platform::ContainmentCell& cell_;
    const std::string named_;
    const Judge judge_;
    const std::function<void()> beforeKill_;
    const ProcessTreeReader& tree_;
    platform::ProcessSignaller& signaller_;
    const platform::Logger& logger_;

    Phase phase_ = Phase::begin;
    Patience patience_{patience};
    std::vector<Unread> unread_;
    int rejudgings_ = 0;
    Outcome outcome_;
};

}  // namespace norvale::daemon
