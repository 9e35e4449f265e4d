#include "monitoring/deferred_checks.hpp"

#include <sys/prctl.h>

#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

DeferredChecks::DeferredChecks(std::chrono::steady_clock::duration delay) : delay_(delay) {}

DeferredChecks::~DeferredChecks() { stop(); }

void DeferredChecks::schedule(Check check) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    const bool wasEmpty = pending_.empty();
    pending_.push_back({std::chrono::steady_clock::now() + delay_, std::move(check)});
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) {
            const platform::AlternateSignalStack signalStack;  // a crash here still leaves a report
            // The thread's timed waits may end this much late, which lets the kernel end them together.
            (void)::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(std::chrono::nanoseconds(lateness).count()));
            run(stop);
        });
    }
    // Every check waits the same delay, so one added behind others is due after them: the thread,
    // waiting for the first, need not wake for it.
    if (wasEmpty) changed_.notify_all();
}

void DeferredChecks::stop() {
    std::jthread thread;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        pending_.clear();
        thread = std::move(thread_);
        changed_.notify_all();
    }
    // Requests the stop and waits, without the lock, for a check under way.
}

void DeferredChecks::runPendingNow() {
    std::unique_lock lock(mutex_);
    for (Pending& pending : pending_) pending.due = std::chrono::steady_clock::time_point::min();
    changed_.notify_all();
    changed_.wait(lock, [this] { return pending_.empty() && !running_; });
}

void DeferredChecks::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (pending_.empty()) {
            changed_.wait(lock, stop, [this] { return !pending_.empty(); });
            continue;
        }
        const auto due = pending_.front().due;
        if (std::chrono::steady_clock::now() < due) {
            // Woken early when the checks are asked to run now.
            changed_.wait_until(lock, stop, due, [this, due] { return pending_.empty() || pending_.front().due < due; });
            continue;
        }
        Check check = std::move(pending_.front().check);
        pending_.pop_front();
        running_ = true;
        lock.unlock();
        check();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace norvale::daemon
