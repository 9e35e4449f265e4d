#pragma once
// The lifecycle watcher that lists every process at a fixed interval and compares the list with
// the last one: a process of a person account that appeared is a start, a reported one that went is
// a stop. A process that starts and ends between two polls is never seen; a pid reused between two
// polls is neither stopped nor started.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "watching/known_processes.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "watching/watched_persons.hpp"
#include "norvale/platform/sleeper.hpp"

namespace norvale::daemon {

class PollingProcessLifecycleWatcher final : public ProcessLifecycleWatcher {
public:
    struct Dependencies {
        const ProcessInspector* inspector = nullptr;  // must outlive the watcher
        double pollInterval = 1;                      // seconds, positive
        PersonUids persons;                           // UID_MIN to UID_MAX of the machine
        const WatchedPersons* watched = nullptr;      // must outlive the watcher; null: every person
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

    const Dependencies dependencies_;
    platform::SystemSleeper systemSleeper_;
    ProcessEventStream<ProcessStart> started_;
    ProcessEventStream<std::int64_t> stopped_;
    std::mutex mutex_;  // one start or stop at a time
    bool stoppedForGood_ = false;
    KnownProcesses known_;  // primed by start(), then used by the poll loop alone
    std::unique_ptr<std::jthread> task_;
};

}  // namespace norvale::daemon
