#include "watching/fork_follower.hpp"

#include <algorithm>
#include <utility>

namespace norvale::daemon {

namespace {

// More forks than this heard during one following, or waiting for one listener, mean a fork storm;
// they are not worth keeping, and the following or listening can no longer be complete.
constexpr std::size_t maxForksHeard = 65536;

}  // namespace

ForkFollower::Following::~Following() { follower_.letGo(*this); }

ForkFollower::Listening::~Listening() { follower_.stopListening(*this); }

std::vector<ForkFollower::Fork> ForkFollower::Listening::awaitForks(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(follower_.mutex_);
    follower_.changed_.wait_until(lock, deadline, [&] { return !heard_.empty() || !follower_.completeLocked(*this); });
    return std::exchange(heard_, {});
}

bool ForkFollower::Listening::isComplete() const {
    std::lock_guard lock(follower_.mutex_);
    return follower_.completeLocked(*this);
}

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

std::unique_ptr<ForkFollower::Listening> ForkFollower::listen() {
    std::lock_guard lock(mutex_);
    std::unique_ptr<Listening> listening(new Listening(*this, losses_));
    const bool wanted = wantsForksLocked();
    listenings_.insert(listening.get());
    switchForksLocked(wanted);
    return listening;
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

void ForkFollower::stopListening(Listening& listening) {
    std::lock_guard lock(mutex_);
    const bool wanted = wantsForksLocked();
    listenings_.erase(&listening);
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
    if (!wantsForksLocked()) return;
    for (Listening* listening : listenings_) {
        // A listener that does not keep up learns that it missed some, rather than holding a storm.
        if (listening->heard_.size() >= maxForksHeard) {
            listening->overflowed_ = true;
            continue;
        }
        listening->heard_.push_back({parent, child});
    }
    if (followings_.empty()) {
        changed_.notify_all();
        return;
    }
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

bool ForkFollower::completeLocked(const Listening& listening) const {
    return connected_ && losses_ == listening.lostBefore_ && !listening.overflowed_;
}

}  // namespace norvale::daemon
