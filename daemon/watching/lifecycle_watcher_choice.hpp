#pragma once
// Which lifecycle watcher the daemon runs: the kernel's process events when the daemon may listen
// to them and its self-check sees them, else the one-second poll. The choice is logged.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "watching/fork_follower.hpp"
#include "watching/fork_listener.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_records.hpp"
#include "norvale/platform/exec_opens.hpp"
#include "norvale/platform/fanotify_exec_opens.hpp"
#include "norvale/platform/process_events.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

using ProcessEventSourceOpener =
    std::function<std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>()>;

// Opens the kernel's process events (with their self-check).
ProcessEventSourceOpener kernelProcessEvents();

using ExecOpenSourceOpener =
    std::function<std::expected<std::unique_ptr<platform::ExecOpenSource>, platform::ExecOpenSourceError>()>;

// Opens the kernel's notices of the files opened for exec, on every file system of ours.
ExecOpenSourceOpener kernelExecOpens();

// The watcher over `inspector` (which must outlive it) that keeps `records` (which must outlive it);
// logs on `logger` which one it is and, for the poll, why. The kernel's events also feed `forks`
// and tell `forkListener` of followed processes' forks (each must outlive the watcher) when given.
// With the kernel's events, the files opened for each exec are read too when `openExecOpens` can
// open them (else the exe link alone tells a program, which is logged).
std::unique_ptr<ProcessLifecycleWatcher> chooseProcessLifecycleWatcher(const ProcessInspector& inspector,
                                                                       ProcessRecords& records,
                                                                       const platform::Logger& logger,
                                                                       const ProcessEventSourceOpener& openEvents = kernelProcessEvents(),
                                                                       ForkFollower* forks = nullptr,
                                                                       const ExecOpenSourceOpener& openExecOpens = {},
                                                                       ForkListener* forkListener = nullptr);

}  // namespace norvale::daemon
