#pragma once
// Which processes went on to run another program, as the kernel's process events tell it: a
// process that really started another program (an exec) is judged by a start of its own, while one
// that only made its exe link name another file has not moved on at all. The lifecycle watcher
// notes every batch of events it reads; the orchestrator asks before it drops a judgement as
// "moved on".
//
// Stamps are nanoseconds of CLOCK_MONOTONIC, the clock of the kernel's event stamps. The kernel
// sends the events of all processes through one queue in the order they happen, so once the watcher
// has read an event stamped after some instant, it has read every exec that came before it.
//
// Safe for concurrent use: one watcher thread notes, any thread asks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "norvale/platform/process_events.hpp"

namespace norvale::daemon {

class ExecLedger {
public:
    // Execs are remembered this long after the newest event read; a question about an older one
    // is answered "no exec", as a process whose exec has been handled long since was judged anew.
    static constexpr std::uint64_t rememberedNs = 60ull * 1'000'000'000;

    // The watcher read `events` (in the order the kernel sent them).
    void noteEvents(std::span<const platform::ProcessEvent> events);
    // The watcher reads no more events (it stopped, or the kernel's events failed): questions are
    // answered from what was noted, without waiting.
    void noteEnded();

    // Whether the process `pid` started another program after `sinceNs`. When no such exec has been
    // read yet, waits until it is, until the watcher has read an event stamped after `observedNs`
    // (the moment the caller saw a sign of it; now when none), or until `deadline`, whichever
    // comes first: an exec before `observedNs` was queued ahead of that event.
    bool ranAnotherProgram(std::int32_t pid, std::uint64_t sinceNs, std::chrono::steady_clock::time_point deadline,
                           std::optional<std::uint64_t> observedNs = std::nullopt) const;

    // Whether the kernel's events have fed it at all: without them (the poll) nothing tells an exec
    // from a process that only made its exe link name another file.
    bool hasBeenFed() const;

    // Now, in nanoseconds of CLOCK_MONOTONIC.
    static std::uint64_t nowNs();

private:
    // Old execs are dropped no sooner than this many processes are remembered.
    static constexpr std::size_t leastPruneAt = 4096;

    bool execAfterLocked(std::int32_t pid, std::uint64_t sinceNs) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::unordered_map<std::int32_t, std::uint64_t> lastExecNs_;  // the newest exec of each process
    std::uint64_t newestReadNs_ = 0;                              // the newest stamp read
    // Old execs are dropped once this many processes are remembered: twice as many as the last
    // drop kept, so a machine that runs thousands of programs a minute does not scan them all on
    // every batch.
    std::size_t pruneAt_ = leastPruneAt;
    bool fed_ = false;
    bool ended_ = false;
};

}  // namespace norvale::daemon
