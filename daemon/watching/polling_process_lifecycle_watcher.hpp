#pragma once
// The lifecycle watcher that lists every process at a fixed interval and compares the list with
// the last one, keeping the process records (process_records.hpp) as it finds them: a process of a
// person account that appeared is a start, a reported one that went is a stop, and one whose program
// file changed runs a new program (no exec events tell otherwise). A process that starts and ends
// between two polls is never seen; a pid reused between two polls is neither stopped nor started.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "watching/process_lifecycle_watcher.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_records.hpp"
#include "norvale/platform/sleeper.hpp"

namespace norvale::daemon {

class PollingProcessLifecycleWatcher final : public ProcessLifecycleWatcher {
public:
    struct Dependencies {
        const ProcessInspector* inspector = nullptr;  // must outlive the watcher
        double pollInterval = 1;                      // seconds, positive
        ProcessRecords* records = nullptr;            // must outlive the watcher; required
        platform::Sleeper* sleeper = nullptr;         // the wait between polls; null: the steady clock
    };

    explicit PollingProcessLifecycleWatcher(Dependencies dependencies);
    // Ends the poll loop (not the streams) and waits for it.
    ~PollingProcessLifecycleWatcher() override;

    ProcessEventStream<ProcessStart>& processStarted() override { return started_; }
    ProcessEventStream<std::int64_t>& processStopped() override { return stopped_; }

    // Primes with the processes running now, then polls one interval later and every interval after.
    void start() override;
    void stop() override;

private:
    void runPollLoop(std::stop_token stop);
    ProcessRecords::RunReader readRun() const;

    const Dependencies dependencies_;
    platform::SystemSleeper systemSleeper_;
    ProcessEventStream<ProcessStart> started_;
    ProcessEventStream<std::int64_t> stopped_;
    std::mutex mutex_;  // one start or stop at a time
    bool stoppedForGood_ = false;
    std::unique_ptr<std::jthread> task_;
};

}  // namespace norvale::daemon
