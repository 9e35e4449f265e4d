#pragma once
// Reports process starts and stops as two streams that the monitoring worker drains. Only
// processes of person accounts (PersonUids) are reported, and of those only the accounts the
// daemon watches in full (ProcessRecords).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "watching/process_event_stream.hpp"
#include "watching/process_snapshot.hpp"
#include "watching/program_run.hpp"

namespace norvale::daemon {

// The uids of person accounts: UID_MIN to UID_MAX of the login configuration. Those above (nobody,
// 65534, and the ranges handed to containers) belong to no person.
struct PersonUids {
    std::uint32_t first = 1000;
    std::uint32_t last = 60000;

    bool contains(std::uint32_t uid) const { return uid >= first && uid <= last; }
};

struct ProcessStart {
    std::int64_t pid = 0;
    std::string rawName{};  // the snapshot's appName, already normalised
    // What the process runs, as the watcher read it for this start (program_run.hpp); none when it
    // was not read. The orchestrator judges the program by it, also when the process has gone before
    // it gets to the start (a copy that lives for a millisecond), or has made its exe link name
    // another file since.
    SharedRun run{};

    bool operator==(const ProcessStart& other) const {
        return pid == other.pid && rawName == other.rawName &&
               (run == other.run || (run && other.run && *run == *other.run));
    }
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
