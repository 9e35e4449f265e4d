#pragma once
// Which lifecycle watcher the daemon runs: the kernel's process events when the daemon may listen
// to them and its self-check sees them, else the one-second poll. The choice is logged.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "watching/exec_ledger.hpp"
#include "watching/fork_follower.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "watching/watched_persons.hpp"
#include "norvale/platform/process_events.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

using ProcessEventSourceOpener =
    std::function<std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>()>;

// Opens the kernel's process events (with their self-check).
ProcessEventSourceOpener kernelProcessEvents();

// The watcher over `inspector` (which must outlive it) for processes of person accounts (uids
// `persons`) the daemon watches (`watched`, which must outlive it; null: every person); logs on
// `logger` which one it is and, for the poll, why. The kernel's events also feed `forks` and
// `execLedger` (each must outlive the watcher) when given; with the poll, the ledger is told at
// once that no events will come, so that no question to it waits.
std::unique_ptr<ProcessLifecycleWatcher> chooseProcessLifecycleWatcher(const ProcessInspector& inspector,
                                                                       PersonUids persons,
                                                                       const WatchedPersons* watched,
                                                                       const platform::Logger& logger,
                                                                       const ProcessEventSourceOpener& openEvents = kernelProcessEvents(),
                                                                       ForkFollower* forks = nullptr,
                                                                       ExecLedger* execLedger = nullptr);

}  // namespace norvale::daemon
