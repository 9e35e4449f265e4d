#pragma once
// Test support for the lifecycle watchers: an inspector whose process table the test sets, and a
// source of process events that the test feeds batch by batch.

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "watching/process_lookup.hpp"
#include "watching/program_run.hpp"
#include "norvale/platform/exec_opens.hpp"
#include "norvale/platform/process_events.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::daemon::testing {

inline ProcessSnapshot process(std::int64_t pid, std::string name, std::uint32_t uid) {
    return ProcessSnapshot{pid, std::move(name), std::to_string(uid), "/usr/bin/x", true, std::nullopt};
}

class FakeProcessInspector final : public ProcessInspector {
public:
    void set(std::vector<ProcessSnapshot> processes) {
        std::lock_guard lock(mutex_);
        processes_ = std::move(processes);
    }
    void add(ProcessSnapshot process) {
        std::lock_guard lock(mutex_);
        processes_.push_back(std::move(process));
    }
    void remove(std::int64_t pid) {
        std::lock_guard lock(mutex_);
        std::erase_if(processes_, [&](const ProcessSnapshot& p) { return p.processId == pid; });
    }
    int fullReads() const {
        std::lock_guard lock(mutex_);
        return fullReads_;
    }
    int listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    // The parent that parentProcessId() names for `pid` from now on (none by default).
    void setParent(std::int64_t pid, std::int64_t parent) {
        std::lock_guard lock(mutex_);
        parents_[pid] = parent;
    }
    // What ownerUserId() answers for `pid` while no process of the table has that id: a process
    // that has ended but not been collected yet still has its owner; none: it has been collected.
    void setOwnerOfEnded(std::int64_t pid, std::optional<std::uint32_t> uid) {
        std::lock_guard lock(mutex_);
        if (uid) {
            ownersOfEnded_[pid] = *uid;
        } else {
            ownersOfEnded_.erase(pid);
        }
    }
    // What newestProcessId() answers from now on; none (the default) as when it cannot be read.
    void setNewest(std::optional<std::int64_t> pid) {
        std::lock_guard lock(mutex_);
        newest_ = pid;
    }
    // How many times one process was read: its owner alone, or in full.
    int ownerReads() const {
        std::lock_guard lock(mutex_);
        return ownerReads_;
    }
    int snapshots() const {
        std::lock_guard lock(mutex_);
        return snapshots_;
    }
    // Runs before each snapshot() with the pid read (set before the watcher starts).
    std::function<void(std::int64_t)> beforeSnapshot;

    std::vector<ProcessSnapshot> collectProcesses() const override {
        std::lock_guard lock(mutex_);
        ++fullReads_;
        return processes_;
    }
    std::optional<std::uint32_t> ownerUserId(std::int64_t pid) const override {
        {
            std::lock_guard lock(mutex_);
            ++ownerReads_;
        }
        const auto found = find(pid);
        if (!found) {
            std::lock_guard lock(mutex_);
            const auto ended = ownersOfEnded_.find(pid);
            if (ended == ownersOfEnded_.end()) return std::nullopt;
            return ended->second;
        }
        return static_cast<std::uint32_t>(std::stoul(found->userSid));
    }
    std::optional<ProcessExecutablePath> executablePath(std::int64_t pid) const override {
        const auto found = find(pid);
        if (!found) return std::nullopt;
        return ProcessExecutablePath{found->executablePath, found->executablePathVerified};
    }
    std::optional<contracts::Timestamp> creationUtc(std::int64_t pid) const override {
        const auto found = find(pid);
        return found ? found->creationUtc : std::nullopt;
    }
    std::vector<std::int64_t> listProcessIds() const override {
        std::lock_guard lock(mutex_);
        ++listings_;
        std::vector<std::int64_t> ids;
        for (const auto& p : processes_) ids.push_back(p.processId);
        return ids;
    }
    std::optional<ProcessSnapshot> snapshot(std::int64_t pid) const override {
        if (beforeSnapshot) beforeSnapshot(pid);
        {
            std::lock_guard lock(mutex_);
            ++snapshots_;
        }
        return find(pid);
    }
    std::optional<std::int64_t> parentProcessId(std::int64_t pid) const override {
        std::lock_guard lock(mutex_);
        const auto found = parents_.find(pid);
        if (found == parents_.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::int64_t> newestProcessId() const override {
        std::lock_guard lock(mutex_);
        return newest_;
    }
    // What launchFacts() and workingFolder() answer for `pid` from now on (nothing by default).
    void setStartedWith(std::int64_t pid, StartedWith startedWith) {
        std::lock_guard lock(mutex_);
        startedWith_[pid] = std::move(startedWith);
    }
    std::optional<platform::ProcessLaunchFacts> launchFacts(std::int64_t pid,
                                                            const std::set<std::string>&) const override {
        std::lock_guard lock(mutex_);
        const auto found = startedWith_.find(pid);
        if (found == startedWith_.end()) return std::nullopt;
        return platform::ProcessLaunchFacts{.arguments = found->second.arguments};
    }
    std::optional<std::string> workingFolder(std::int64_t pid) const override {
        std::lock_guard lock(mutex_);
        const auto found = startedWith_.find(pid);
        return found == startedWith_.end() ? std::nullopt : found->second.workingFolder;
    }

private:
    std::optional<ProcessSnapshot> find(std::int64_t pid) const {
        std::lock_guard lock(mutex_);
        for (const auto& p : processes_) {
            if (p.processId == pid) return p;
        }
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    std::vector<ProcessSnapshot> processes_;
    std::map<std::int64_t, StartedWith> startedWith_;
    mutable int fullReads_ = 0;
    mutable int listings_ = 0;
    mutable int ownerReads_ = 0;
    mutable int snapshots_ = 0;
    std::optional<std::int64_t> newest_;
    std::map<std::int64_t, std::int64_t> parents_;
    std::map<std::int64_t, std::uint32_t> ownersOfEnded_;
};

// Hands out the batches the test gives, one per wait; a wait with none blocks until the test gives
// one or the stop is requested.
class FakeProcessEventSource final : public platform::ProcessEventSource {
public:
    static constexpr std::chrono::seconds patience{20};

    void give(platform::ProcessEventBatch batch) {
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(batch));
        changed_.notify_all();
    }

    // Waits until the watcher has taken every batch given and waits for more: it has dealt with them.
    bool awaitIdle(std::chrono::milliseconds within = patience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return waiting_ && batches_.empty(); });
    }

    bool canPassForks() const override { return true; }
    void wake() override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        woken_ = true;
        changed_.notify_all();
    }
    // How many times wake() was called.
    int wakes() const {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    void passForks(bool pass) override {
        std::lock_guard lock(mutex_);
        forksPassed_ = pass;
    }
    // What the last passForks() asked for; none before any.
    std::optional<bool> forksPassed() const {
        std::lock_guard lock(mutex_);
        return forksPassed_;
    }

    // How long the latest receive() was asked to wait.
    std::chrono::milliseconds lastTimeout() const {
        std::lock_guard lock(mutex_);
        return lastTimeout_;
    }

    // How many receive() calls were asked to wait: each is a wake of the watcher's thread.
    int waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    platform::ProcessEventBatch receive(std::chrono::milliseconds timeout, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        if (timeout.count() <= 0) {  // what is there now, without waiting
            if (batches_.empty()) return {};
            auto batch = std::move(batches_.front());
            batches_.pop_front();
            return batch;
        }
        ++waits_;
        lastTimeout_ = timeout;
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return !batches_.empty() || woken_; });
        waiting_ = false;
        woken_ = false;
        if (batches_.empty()) return {};
        auto batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<platform::ProcessEventBatch> batches_;
    bool waiting_ = false;
    int waits_ = 0;
    std::chrono::milliseconds lastTimeout_{0};
    std::optional<bool> forksPassed_;
    int wakes_ = 0;
    bool woken_ = false;
};

// The files the kernel opened for exec, as the test gives them; a drain takes those given so far,
// of the processes the filter wants, and remembers whom it asked about. Its notices' descriptor
// polls ready while some are given and not drained.
class FakeExecOpenSource final : public platform::ExecOpenSource {
public:
    void give(platform::ExecOpen open) {
        std::lock_guard lock(mutex_);
        opens_.push_back(std::move(open));
        const std::uint64_t one = 1;
        (void)!::write(notices_.get(), &one, sizeof one);
    }
    // The next read finds that the kernel lost notices (it keeps those given).
    void loseNotices() {
        std::lock_guard lock(mutex_);
        lost_ = true;
    }
    // The processes a drain asked the filter about, each time.
    std::vector<std::int32_t> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    std::array<pollfd, 2> pollDescriptors() const override {
        return {{{notices_.get(), POLLIN, 0}, {-1, POLLPRI, 0}}};
    }
    platform::ExecOpenBatch handle(std::span<const pollfd>, const ProcessFilter& wanted) override { return drain(wanted); }
    platform::ExecOpenBatch drain(const ProcessFilter& wanted) override {
        std::lock_guard lock(mutex_);
        std::uint64_t count = 0;
        (void)!::read(notices_.get(), &count, sizeof count);
        platform::ExecOpenBatch batch;
        for (platform::ExecOpen& open : opens_) {
            asked_.push_back(open.processId);
            if (!wanted || wanted(open.processId)) batch.opens.push_back(std::move(open));
        }
        opens_.clear();
        batch.lost = std::exchange(lost_, false);
        return batch;
    }

private:
    mutable std::mutex mutex_;
    platform::UniqueFd notices_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::vector<platform::ExecOpen> opens_;
    bool lost_ = false;
    std::vector<std::int32_t> asked_;
};

}  // namespace norvale::daemon::testing
