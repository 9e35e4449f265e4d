#pragma once
// Reports process starts and stops as two streams that the monitoring worker drains. Only
// processes of person accounts (PersonUids) are reported, and of those only the accounts the
// daemon watches in full (KnownProcesses).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "watching/process_event_stream.hpp"
#include "watching/process_snapshot.hpp"

namespace norvale::daemon {

// The uids of person accounts: UID_MIN to UID_MAX of the login configuration. Those above (nobody,
// 65534, and the ranges handed to containers) belong to no person.
struct PersonUids {
    std::uint32_t first = 1000;
    std::uint32_t last = 60000;

    bool contains(std::uint32_t uid) const { return uid >= first && uid <= last; }
};

// What a process was started with, read with its start: a script may change its folder, or set its
// title over its command line, a moment after its start, before the guard has read it.
struct StartedWith {
    std::optional<std::vector<std::string>> arguments{};  // its command line, its program's name first
    std::optional<std::string> workingFolder{};          // as its link named it then
    // Its standard input when that was a regular file, as the process found it: a shell reads its
    // commands from there.
    std::optional<std::string> standardInputFile{};

    bool operator==(const StartedWith&) const = default;
};

struct ProcessStart {
    std::int64_t pid = 0;
    std::string rawName{};  // the snapshot's appName, already normalised
    // The process as the watcher read it for this start; none when it was not read. The
    // orchestrator judges the program by it when the process has gone before it gets to the start
    // (a copy that lives for a millisecond).
    std::optional<ProcessSnapshot> seen{};
    // Since when the process runs this program, in nanoseconds of CLOCK_MONOTONIC: the kernel's
    // stamp of its exec, or for a process found otherwise (a listing) when it was read; 0 when
    // unknown. An exec of the process stamped later (ExecLedger) means it went on to another program.
    std::uint64_t programSinceNs = 0;
    // For a shell or script interpreter, what it was started with, read with `seen`; none otherwise.
    std::optional<StartedWith> startedWith{};

    bool operator==(const ProcessStart&) const = default;
};

class ProcessLifecycleWatcher {
public:
    virtual ~ProcessLifecycleWatcher() = default;

    virtual ProcessEventStream<ProcessStart>& processStarted() = 0;
    virtual ProcessEventStream<std::int64_t>& processStopped() = 0;

    // Notes the processes running now (they are never reported as started) and starts watching.
    // A second start while watching does nothing; a watcher once stopped stays stopped.
    virtual void start() = 0;
    // Stops watching and finishes both streams.
    virtual void stop() = 0;
};

}  // namespace norvale::daemon
