#pragma once
// Follows the forks of the processes the enforcer is ending, so that a process forked by one of
// them (on its polite signal, or in a loop) is ended with it: a process that forks and lets its
// parent exit would otherwise go on as a new process, born after every look at the tree.
//
// The lifecycle watcher feeds it every fork and every end the kernel's process events report, in
// the order the kernel sent them (a process's forks always before its end); the enforcer follows
// one tree for as long as it ends it. Forks are most of a machine's process events, so the
// watcher's source passes them only while some tree is followed. Without the kernel's events (the
// one-second poll), or after events were lost, a following says it is not complete, and the
// enforcer falls back on looking at the tree through /proc.
//
// Safe for concurrent use: one watcher thread feeds it, any number of enforcer threads follow.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

namespace norvale::daemon {

class ForkFollower {
public:
    // Asks the event source to pass forks (true) or to drop them again (false).
    using ForkSwitch = std::function<void(bool)>;

    // One tree followed; let go when destroyed.
    class Following {
    public:
        ~Following();
        Following(const Following&) = delete;
        Following& operator=(const Following&) = delete;

        // Makes `pids` members of the tree, and with them whatever they forked since following began.
        void add(std::span<const std::int32_t> pids);
        // The members forked since the last call (or since following began), each once.
        std::vector<std::int32_t> takeForked();
        // Waits until every process of `pids` was reported ended, but not past `deadline`. False when
        // the time ran out or the follower is not complete.
        bool awaitEnds(std::span<const std::int32_t> pids, std::chrono::steady_clock::time_point deadline);
        // Whether every fork since following began was heard: the kernel's events are followed and
        // none were lost.
        bool isComplete() const;

    private:
        friend class ForkFollower;
        Following(ForkFollower& follower, std::uint64_t lostBefore) : follower_(follower), lostBefore_(lostBefore) {}

        ForkFollower& follower_;
        const std::uint64_t lostBefore_;   // the follower's count of losses when following began
        std::set<std::int32_t> members_;   // guarded by the follower's mutex
        std::set<std::int32_t> handedOut_;
    };

    ForkFollower() = default;
    ForkFollower(const ForkFollower&) = delete;
    ForkFollower& operator=(const ForkFollower&) = delete;

    // Begins following a tree (its members are added to it); forks are passed from now on.
    std::unique_ptr<Following> follow();

    // ---- The lifecycle watcher's side ----
    // The kernel's events are heard, and `forkSwitch` asks the source for forks.
    void connect(ForkSwitch forkSwitch);
    // No more events will come (the watcher stops).
    void disconnect();
    void forked(std::int32_t parent, std::int32_t child);
    void ended(std::int32_t pid);
    // The source dropped events (a full buffer): forks may have been missed.
    void eventsLost();

private:
    void letGo(Following& following);
    // Someone follows: forks are wanted.
    bool wantsForksLocked() const { return !followings_.empty(); }
    // Switches forks on when the first follower came, off when the last one went.
    void switchForksLocked(bool wantedBefore);
    // Adds `pid` and what it forked since following began, recursively, to `members`.
    void addWithForks(std::int32_t pid, std::set<std::int32_t>& members);
    bool completeLocked(const Following& following) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ForkSwitch forkSwitch_;
    bool connected_ = false;
    std::uint64_t losses_ = 0;
    std::set<Following*> followings_;
    // Heard while anything is followed, forgotten when nothing is.
    std::map<std::int32_t, std::vector<std::int32_t>> childrenOf_;
    std::set<std::int32_t> ended_;
};

}  // namespace norvale::daemon
