#include "watching/fork_follower.hpp"

#include <algorithm>
#include <utility>

namespace norvale::daemon {

namespace {

// More forks than this heard during one following mean a fork storm; they are not worth keeping,
// and the following can no longer be complete.
constexpr std::size_t maxForksHeard = 65536;

}  // namespace

ForkFollower::Following::~Following() { follower_.letGo(*this); }

void ForkFollower::Following::add(std::span<const std::int32_t> pids) {
    std::lock_guard lock(follower_.mutex_);
    for (const std::int32_t pid : pids) follower_.addWithForks(pid, members_);
    handedOut_.insert(pids.begin(), pids.end());
}

std::vector<std::int32_t> ForkFollower::Following::takeForked() {
    std::lock_guard lock(follower_.mutex_);
    std::vector<std::int32_t> forked;
    for (const std::int32_t pid : members_) {
        if (handedOut_.insert(pid).second) forked.push_back(pid);
    }
    return forked;
}

bool ForkFollower::Following::awaitEnds(std::span<const std::int32_t> pids,
                                        std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(follower_.mutex_);
    return follower_.changed_.wait_until(lock, deadline, [&] {
        if (!follower_.completeLocked(*this)) return true;
        return std::ranges::all_of(pids, [&](std::int32_t pid) { return follower_.ended_.contains(pid); });
    }) && follower_.completeLocked(*this);
}

bool ForkFollower::Following::isComplete() const {
    std::lock_guard lock(follower_.mutex_);
    return follower_.completeLocked(*this);
}

std::unique_ptr<ForkFollower::Following> ForkFollower::follow() {
    std::lock_guard lock(mutex_);
    std::unique_ptr<Following> following(new Following(*this, losses_));
    const bool wanted = wantsForksLocked();
    followings_.insert(following.get());
    // Switched on before the caller signals anything: every fork from now on is heard.
    switchForksLocked(wanted);
    return following;
}

void ForkFollower::letGo(Following& following) {
    std::lock_guard lock(mutex_);
    const bool wanted = wantsForksLocked();
    followings_.erase(&following);
    if (followings_.empty()) {
        childrenOf_.clear();
        ended_.clear();
    }
    switchForksLocked(wanted);
}

void ForkFollower::switchForksLocked(bool wantedBefore) {
    const bool wanted = wantsForksLocked();
    if (wanted != wantedBefore && connected_ && forkSwitch_) forkSwitch_(wanted);
}

void ForkFollower::connect(ForkSwitch forkSwitch) {
    std::lock_guard lock(mutex_);
    forkSwitch_ = std::move(forkSwitch);
    connected_ = true;
    if (wantsForksLocked() && forkSwitch_) forkSwitch_(true);
}

void ForkFollower::disconnect() {
    std::lock_guard lock(mutex_);
    connected_ = false;
    forkSwitch_ = nullptr;
    ++losses_;
    changed_.notify_all();
}

void ForkFollower::forked(std::int32_t parent, std::int32_t child) {
    std::lock_guard lock(mutex_);
    if (followings_.empty()) return;
    if (childrenOf_.size() >= maxForksHeard) {
        childrenOf_.clear();
        ++losses_;
    }
    childrenOf_[parent].push_back(child);
    ended_.erase(child);  // a reused id names a new process
    for (Following* following : followings_) {
        if (following->members_.contains(parent)) following->members_.insert(child);
    }
    changed_.notify_all();
}

void ForkFollower::ended(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    if (followings_.empty()) return;
    ended_.insert(pid);
    changed_.notify_all();
}

void ForkFollower::eventsLost() {
    std::lock_guard lock(mutex_);
    ++losses_;
    changed_.notify_all();
}

void ForkFollower::addWithForks(std::int32_t pid, std::set<std::int32_t>& members) {
    std::vector<std::int32_t> pending{pid};
    while (!pending.empty()) {
        const std::int32_t next = pending.back();
        pending.pop_back();
        if (!members.insert(next).second) continue;
        if (const auto found = childrenOf_.find(next); found != childrenOf_.end()) {
            pending.insert(pending.end(), found->second.begin(), found->second.end());
        }
    }
}

bool ForkFollower::completeLocked(const Following& following) const {
    return connected_ && losses_ == following.lostBefore_;
}

}  // namespace norvale::daemon
