#include "watching/polling_process_lifecycle_watcher.hpp"

#include "watching/event_process_lifecycle_watcher.hpp"
#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

PollingProcessLifecycleWatcher::PollingProcessLifecycleWatcher(Dependencies dependencies)
    : dependencies_(dependencies) {}

PollingProcessLifecycleWatcher::~PollingProcessLifecycleWatcher() {
    std::lock_guard lock(mutex_);
    task_.reset();
}

ProcessRecords::RunReader PollingProcessLifecycleWatcher::readRun() const {
    return [inspector = dependencies_.inspector](const ProcessSnapshot& process, std::uint64_t at) {
        return EventProcessLifecycleWatcher::readRun(*inspector, process, at, false);
    };
}

void PollingProcessLifecycleWatcher::start() {
    std::lock_guard lock(mutex_);
    if (task_ || stoppedForGood_) return;
    dependencies_.records->prime(dependencies_.inspector->collectProcesses(), readRun(), monotonicNowNs(),
                                 EventProcessLifecycleWatcher::takeUpReaders(*dependencies_.inspector));
    task_ = std::make_unique<std::jthread>([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        runPollLoop(stop);
    });
}

void PollingProcessLifecycleWatcher::stop() {
    std::lock_guard lock(mutex_);
    task_.reset();  // requests the stop and waits for the loop
    stoppedForGood_ = true;
    started_.finish();
    stopped_.finish();
}

void PollingProcessLifecycleWatcher::runPollLoop(std::stop_token stop) {
    platform::Sleeper& sleeper = dependencies_.sleeper != nullptr ? *dependencies_.sleeper : systemSleeper_;
    while (!stop.stop_requested()) {
        if (!sleeper.sleepFor(std::chrono::duration<double>(dependencies_.pollInterval), stop)) break;
        // Without exec events, a program file that changed is another program.
        const auto changes = dependencies_.records->reconcile(dependencies_.inspector->collectProcesses(), readRun(),
                                                              monotonicNowNs(), true);
        for (const auto& start : changes.started) started_.add(start);
        for (const auto pid : changes.stopped) stopped_.add(pid);
    }
}

}  // namespace norvale::daemon
