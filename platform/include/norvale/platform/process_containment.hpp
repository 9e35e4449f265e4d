#pragma once
// Holding the processes of one ending together, so that none of them can leave by forking: a
// cell takes in held processes, and every process they fork from then on is born in it, whatever
// parent the kernel names for it. The cell can stop all of them at once, list them and kill them
// all. Nothing of it waits: a stop or a kill is asked, and the cell's state tells when it is done,
// so that its user can wait in whatever way suits it. The daemon's enforcer uses this interface;
// tests give a fake. The Linux form is a cgroup v2 folder of the daemon's own
// (cgroup_containment.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvale/platform/process_signaller.hpp"

namespace norvale::platform {

// Codes: "no_cgroup2" (no cgroup v2 hierarchy), "own_cgroup_unknown", "folder_failed" (the
// folder of endings could not be made or opened), "cell_failed" (no new cell), "not_held" (a handle
// without a descriptor), "process_gone" (the held process has ended: nothing of it was moved),
// "move_refused" (the system refuses the move: another namespace, a container), "freeze_failed",
// "kill_failed", "read_failed", "release_failed", "bound_failed" (the tasks of the cell, or of every
// cell, cannot be bounded).
struct ContainmentError {
    std::string code;
    std::string message;
};

// What a cell says of itself now.
struct CellState {
    bool populated = false;  // some process lives in it
    bool frozen = false;     // a freeze was asked and every process in it has stopped
};

// One cell. Used by one thread at a time. Removed when destroyed: what still lives in it then is
// first let go of, back to where its first process came from, and never signalled.
class ContainmentCell {
public:
    virtual ~ContainmentCell() = default;

    // Moves the held process (every thread of it) into the cell. Its id is checked against the
    // handle after the move: when the held process ended meanwhile, the move is undone for
    // whatever process took its id, and the answer is "process_gone".
    virtual std::expected<void, ContainmentError> add(const ProcessHandle& process) = 0;

    // Asks every process in the cell, and every one that comes in, to stop until thaw(), and
    // returns: each stops as it next leaves the kernel, and state() says once all have. One stuck
    // in the kernel (a thread waiting on a file system that never answers) may never stop.
    virtual std::expected<void, ContainmentError> freeze() = 0;
    virtual std::expected<void, ContainmentError> thaw() = 0;

    // Whether the cell holds a process, and whether all of it is stopped, as it says now.
    virtual std::expected<CellState, ContainmentError> state() const = 0;

    // The ids of the processes in the cell now (ended ones left out).
    virtual std::expected<std::vector<std::int32_t>, ContainmentError> members() const = 0;

    // Moves the held process out of the cell, back to where the cell's first process came from.
    virtual std::expected<void, ContainmentError> release(const ProcessHandle& process) = 0;

    // Kills every process in the cell, stopped ones too, and returns: state() says once the cell
    // is empty.
    virtual std::expected<void, ContainmentError> killAll() = 0;

    // Bounds the tasks (the threads of every process) that may live in the cell to those in it now
    // plus `margin`, so that a fork flood inside fails there rather than use up the tasks of the
    // daemon around it. True once bounded; false when the machine cannot bound the tasks of a cell
    // (the cell then works unbounded).
    virtual std::expected<bool, ContainmentError> boundTasks(std::uint32_t margin) = 0;
};

// A cell that a run which has gone left behind (a daemon killed in an ending's grace), with what
// still lives in it. Where its processes came from is not known: what it lets go of, and what
// still lives in it when it is destroyed, goes to the top of the hierarchy, unsignalled.
struct LeftOverCell {
    std::string name;
    std::optional<std::uint32_t> subjectUid;  // whom its ending was for; none when its name does not say
    std::unique_ptr<ContainmentCell> cell;
};

class ProcessContainment {
public:
    virtual ~ProcessContainment() = default;

    // A new, empty cell for an ending of a process of `subjectUid`, with a name no other cell has,
    // also when several are made at once from several threads. The name carries the subject, so
    // that the next run knows whose processes a cell left behind holds.
    virtual std::expected<std::unique_ptr<ContainmentCell>, ContainmentError> newCell(std::uint32_t subjectUid) = 0;

    // The cells that runs which have gone left behind, as they are now: the caller ends or lets go
    // of what lives in them, and each is removed when destroyed.
    virtual std::vector<LeftOverCell> takeLeftOvers() = 0;
};

}  // namespace norvale::platform
