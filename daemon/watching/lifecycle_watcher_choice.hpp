#pragma once
// Which lifecycle watcher the daemon runs: the kernel's process events when the daemon may listen
// to them and its self-check sees them, else the one-second poll. The choice is logged.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "watching/fork_follower.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_records.hpp"
#include "norvale/platform/process_events.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

using ProcessEventSourceOpener =
    std::function<std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>()>;

// Opens the kernel's process events (with their self-check).
ProcessEventSourceOpener kernelProcessEvents();

// The watcher over `inspector` (which must outlive it) that keeps `records` (which must outlive it);
// logs on `logger` which one it is and, for the poll, why. The kernel's events also feed `forks`
// (which must outlive the watcher) when given.
std::unique_ptr<ProcessLifecycleWatcher> chooseProcessLifecycleWatcher(const ProcessInspector& inspector,
                                                                       ProcessRecords& records,
                                                                       const platform::Logger& logger,
                                                                       const ProcessEventSourceOpener& openEvents = kernelProcessEvents(),
                                                                       ForkFollower* forks = nullptr);

}  // namespace norvale::daemon
