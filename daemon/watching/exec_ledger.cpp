#include "watching/exec_ledger.hpp"

#include <time.h>

#include <algorithm>

namespace norvale::daemon {

std::uint64_t ExecLedger::nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

void ExecLedger::noteEvents(std::span<const platform::ProcessEvent> events) {
    if (events.empty()) return;
    {
        std::lock_guard lock(mutex_);
        fed_ = true;
        for (const platform::ProcessEvent& event : events) {
            newestReadNs_ = std::max(newestReadNs_, event.timestampNs);
            if (event.kind != platform::ProcessEvent::Kind::exec) continue;
            std::uint64_t& last = lastExecNs_[event.processId];
            last = std::max(last, event.timestampNs);
        }
        if (lastExecNs_.size() > pruneAt_ && newestReadNs_ > rememberedNs) {
            const std::uint64_t oldest = newestReadNs_ - rememberedNs;
            std::erase_if(lastExecNs_, [&](const auto& entry) { return entry.second < oldest; });
            pruneAt_ = std::max(leastPruneAt, 2 * lastExecNs_.size());
        }
    }
    changed_.notify_all();
}

void ExecLedger::noteEnded() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool ExecLedger::hasBeenFed() const {
    std::lock_guard lock(mutex_);
    return fed_;
}

bool ExecLedger::execAfterLocked(std::int32_t pid, std::uint64_t sinceNs) const {
    const auto found = lastExecNs_.find(pid);
    return found != lastExecNs_.end() && found->second > sinceNs;
}

bool ExecLedger::ranAnotherProgram(std::int32_t pid, std::uint64_t sinceNs,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::optional<std::uint64_t> observedNs) const {
    const std::uint64_t readThrough = observedNs.value_or(nowNs());
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] {
        return ended_ || execAfterLocked(pid, sinceNs) || newestReadNs_ > readThrough;
    });
    return execAfterLocked(pid, sinceNs);
}

}  // namespace norvale::daemon
