#pragma once
// Test support: one time line that the test moves by hand, for code with several threads that
// sleep. A sleep blocks until the test advances the time past its end or the sleeper's stop is
// requested; the test can wait until a given number of threads sleep, so every step is
// deterministic. The uptime starts at 0; the wall clock reads `wallStart` plus the time advanced.

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon::testing {

class ManualTime final : public platform::UptimeClock, public platform::Sleeper, public platform::WallClock {
public:
    // How long the test waits for threads to reach their sleeps before it gives up.
    static constexpr std::chrono::seconds patience{20};

    explicit ManualTime(platform::WallTime wallStart = platform::WallTime{std::chrono::sys_days{
                            std::chrono::year{2026} / 3 / 2}} + std::chrono::hours(9))
        : wallStart_(wallStart) {}

    double uptimeSeconds() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    platform::WallTime now() const override {
        std::lock_guard lock(mutex_);
        return wallStart_ + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(now_));
    }

    bool sleepFor(std::chrono::duration<double> duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        sleeps_.push_back(duration.count());
        if (stop.stop_requested()) return false;
        if (duration.count() <= 0) return true;
        auto sleep = std::make_shared<Sleep>(Sleep{now_ + duration.count(), false});
        pending_.push_back(sleep);
        ++sleeping_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return sleep->released; });
        if (!sleep->released) {
            // Woken by its stop: advance() did not count it out.
            std::erase(pending_, sleep);
            --sleeping_;
            changed_.notify_all();
        }
        return sleep->released;
    }

    // Moves the time on and releases every sleep that ends by then. A released sleeper counts as
    // awake at once, so a following awaitSleeping() waits for it to sleep again.
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ += seconds;
        std::erase_if(pending_, [&](const std::shared_ptr<Sleep>& sleep) {
            if (now_ < sleep->end) return false;
            sleep->released = true;
            --sleeping_;
            return true;
        });
        changed_.notify_all();
    }

    // Waits until exactly `count` threads sleep; false when that does not happen within `patience`.
    bool awaitSleeping(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return sleeping_ == count; });
    }

    // Waits until `count` sleeps have been asked for in all and `sleeping` threads sleep; false when
    // that does not happen within `patience`.
    bool awaitSleepsAsked(std::size_t count, int sleeping) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return sleeps_.size() >= count && sleeping_ == sleeping; });
    }

    // Every sleep asked for so far, in seconds, in order.
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    struct Sleep {
        double end = 0;
        bool released = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    const platform::WallTime wallStart_;
    double now_ = 0;
    int sleeping_ = 0;
    std::vector<double> sleeps_;
    std::vector<std::shared_ptr<Sleep>> pending_;
};

}  // namespace norvale::daemon::testing
