#include "diagnostics/refusal_summary.hpp"

#include <utility>
#include <vector>

namespace norvale::daemon {

RefusalSummary::RefusalSummary(const platform::UptimeClock& clock, platform::Sleeper* sleeper,
                               std::chrono::duration<double> window)
    : clock_(clock), sleeper_(sleeper), window_(window.count()) {}

RefusalSummary::~RefusalSummary() {
    if (teller_.joinable()) {
        teller_.request_stop();
        teller_.join();
    }
    tellAll();
}

void RefusalSummary::note(const std::string& kind, Teller tell) {
    const double now = clock_.uptimeSeconds();
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        startTellingLocked();
        auto [entry, added] = kinds_.try_emplace(kind);
        Kind& known = entry->second;
        if (!added && now - known.toldAt < window_) {
            ++known.held;
            known.tell = std::move(tell);
            return;
        }
        // A quiet kind, or a window that ended with refusals no one told yet: told now, with them.
        count = known.held + 1;
        known = Kind{.toldAt = now, .held = 0, .tell = {}};
    }
    tell(count);
}

void RefusalSummary::tellEnded() { tellEach(takeDue(true)); }

void RefusalSummary::tellAll() { tellEach(takeDue(false)); }

RefusalSummary::Due RefusalSummary::takeDue(bool ended) {
    const double now = clock_.uptimeSeconds();
    Due due;
    std::lock_guard lock(mutex_);
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Kind& kind = it->second;
        const bool windowEnded = now - kind.toldAt >= window_;
        if (kind.held > 0 && (windowEnded || !ended)) {
            due.emplace_back(std::move(kind.tell), kind.held);
            kind = Kind{.toldAt = now, .held = 0, .tell = {}};
            ++it;
        } else if (kind.held == 0 && windowEnded) {
            // A kind quiet for a whole window is forgotten: the map holds only recent kinds.
            it = kinds_.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

void RefusalSummary::tellEach(const Due& due) {
    for (const auto& [tell, count] : due) tell(count);
}

void RefusalSummary::startTellingLocked() {
    // Without a window every refusal is told at once: there is never anything to tell later.
    if (teller_.joinable() || window_ <= 0) return;
    teller_ = std::jthread([this](std::stop_token stop) {
        platform::SystemSleeper systemSleeper;
        platform::Sleeper& sleeper = sleeper_ != nullptr ? *sleeper_ : systemSleeper;
        // A count waits at most a window and a half for its telling.
        while (sleeper.sleepFor(std::chrono::duration<double>(window_ / 2), stop)) tellEnded();
    });
}

}  // namespace norvale::daemon
