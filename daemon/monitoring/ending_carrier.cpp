#include "monitoring/ending_carrier.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

namespace {

// A wait so long it would overflow the clock is as good as a year.
constexpr std::chrono::hours longestCarriedWait{24 * 365};

}  // namespace

EndingCarrier::EndingCarrier(std::size_t workers) : workerCount_(std::max<std::size_t>(workers, 1)) {}

EndingCarrier::~EndingCarrier() {
    std::vector<std::jthread> threads;
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return chains_ == 0; });
        threads = std::move(threads_);
    }
    for (std::jthread& thread : threads) thread.request_stop();
    // Joined as they go, without the lock.
}

bool EndingCarrier::start(Step step) {
    std::lock_guard lock(mutex_);
    if (!startThreadsLocked()) return false;
    ++chains_;
    ready_.push_back(std::move(step));
    readyChanged_.notify_one();
    return true;
}

std::size_t EndingCarrier::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

bool EndingCarrier::startThreadsLocked() {
    if (!threads_.empty()) return true;
    try {
        threads_.emplace_back([this](std::stop_token stop) {
            const platform::AlternateSignalStack signalStack;  // a crash here still leaves a report
            time(stop);
        });
        for (std::size_t i = 0; i < workerCount_; ++i) {
            threads_.emplace_back([this](std::stop_token stop) {
                const platform::AlternateSignalStack signalStack;
                work(stop);
            });
        }
    } catch (const std::system_error&) {
        // The timer and one worker carry every ending; fewer cannot.
        if (threads_.size() < 2) {
            for (std::jthread& thread : threads_) thread.request_stop();
            threads_.clear();
            return false;
        }
    }
    return true;
}

void EndingCarrier::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        readyChanged_.wait(lock, stop, [this] { return !ready_.empty(); });
        if (ready_.empty()) return;  // stopped
        Step step = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        std::optional<Next> next;
        try {
            next = step();
        } catch (...) {
            next.reset();  // the chain ends here
        }
        step = nullptr;  // what the step held goes before the lock is taken again
        lock.lock();
        after(std::move(next));
    }
}

void EndingCarrier::after(std::optional<Next> next) {
    if (!next || !next->step) {
        if (--chains_ == 0) idle_.notify_all();
        return;
    }
    if (next->wait.count() <= 0) {
        ready_.push_back(std::move(next->step));
        readyChanged_.notify_one();
        return;
    }
    const auto wait = std::chrono::ceil<Clock::duration>(std::min<std::chrono::duration<double>>(next->wait, longestCarriedWait));
    const auto due = Clock::now() + wait;
    const bool earliest = waiting_.empty() || due < waiting_.begin()->first;
    waiting_.emplace(due, std::move(next->step));
    if (earliest) waitingChanged_.notify_one();
}

void EndingCarrier::time(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (waiting_.empty()) {
            waitingChanged_.wait(lock, stop, [this] { return !waiting_.empty(); });
            continue;
        }
        const auto due = waiting_.begin()->first;
        if (Clock::now() < due) {
            // Woken early when a step comes that is due sooner.
            waitingChanged_.wait_until(lock, stop, due, [this, due] { return waiting_.empty() || waiting_.begin()->first < due; });
            continue;
        }
        for (auto found = waiting_.begin(); found != waiting_.end() && found->first <= Clock::now();) {
            ready_.push_back(std::move(found->second));
            found = waiting_.erase(found);
            readyChanged_.notify_one();
        }
    }
}

}  // namespace norvale::daemon
