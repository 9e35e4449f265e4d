#include "watching/lifecycle_watcher_choice.hpp"

#include "watching/event_process_lifecycle_watcher.hpp"
#include "watching/polling_process_lifecycle_watcher.hpp"

namespace norvale::daemon {

namespace {

// A stream of process events (a build, a script) is read 20 times a second at most; a child's
// program is then seen at most 50 ms later than alone.
constexpr double leastEventReadInterval = 0.05;

}  // namespace

ProcessEventSourceOpener kernelProcessEvents() {
    return []() -> std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError> {
        auto socket = platform::ProcessEventSocket::open();
        if (!socket) return std::unexpected(socket.error());
        return std::unique_ptr<platform::ProcessEventSource>(std::move(*socket));
    };
}

std::unique_ptr<ProcessLifecycleWatcher> chooseProcessLifecycleWatcher(const ProcessInspector& inspector,
                                                                       ProcessRecords& records,
                                                                       const platform::Logger& logger,
                                                                       const ProcessEventSourceOpener& openEvents,
                                                                       ForkFollower* forks) {
    auto events = openEvents();
    if (events) {
        logger.notice("watching process starts and stops through the kernel's process events");
        return std::make_unique<EventProcessLifecycleWatcher>(EventProcessLifecycleWatcher::Dependencies{
            .inspector = &inspector, .events = std::move(*events), .records = &records,
            .leastReadInterval = leastEventReadInterval, .forks = forks});
    }
    logger.notice("watching process starts and stops by listing processes every second (" + events.error().code +
                  ": " + events.error().message + ")");
    records.execsHeard(false);
    return std::make_unique<PollingProcessLifecycleWatcher>(
        PollingProcessLifecycleWatcher::Dependencies{.inspector = &inspector, .pollInterval = 1, .records = &records});
}

}  // namespace norvale::daemon
