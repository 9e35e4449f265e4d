#pragma once
// Reports process starts and stops as two streams that the monitoring worker drains. Only
// processes of person accounts (uid at least the first person uid) are reported.

#include <cstdint>
#include <string>

#include "monitoring/process_event_stream.hpp"

namespace norvale::daemon {

struct ProcessStart {
    std::int64_t pid = 0;
    std::string rawName;  // the snapshot's appName, already normalised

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
