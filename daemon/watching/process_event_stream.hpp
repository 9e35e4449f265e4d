#pragma once
// A queue of process events between a lifecycle watcher (the producer) and the monitoring worker
// (the consumer). Adding never blocks the producer: the queue grows as far as needed. Once
// finished, the consumer gets what is left and then the end; later additions are dropped.
//
// Every start and every end of a watched process passes through here, so a hand-over wakes the
// consumer once: the condition variable is a plain one, notified without a lock held (a condition
// variable that takes a stop token notifies under a mutex of its own, which the woken consumer then
// waits for once more).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace norvale::daemon {

template <typename Element>
class ProcessEventStream {
public:
    void add(Element element) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            elements_.push_back(std::move(element));
        }
        changed_.notify_all();
    }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // The next element; none once the stream has finished and is empty, or when `stop` is requested.
    std::optional<Element> next(std::stop_token stop) {
        // The request is made under the lock, so it cannot fall between the check and the wait. Made
        // before the lock is taken here: a callback for a stop already requested runs at once.
        const std::stop_callback wake(stop, [this] {
            { std::lock_guard lock(mutex_); }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !elements_.empty() || finished_ || stop.stop_requested(); });
        return takeLocked();
    }

    // As next(), but gives up after `timeout`.
    std::optional<Element> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return !elements_.empty() || finished_; });
        return takeLocked();
    }

    // The next element if one is waiting.
    std::optional<Element> tryNext() {
        std::lock_guard lock(mutex_);
        return takeLocked();
    }

    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_ && elements_.empty();
    }

private:
    std::optional<Element> takeLocked() {
        if (elements_.empty()) return std::nullopt;
        Element element = std::move(elements_.front());
        elements_.pop_front();
        return element;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Element> elements_;
    bool finished_ = false;
};

}  // namespace norvale::daemon
