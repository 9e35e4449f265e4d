#include "watching/lifecycle_watcher_choice.hpp"

#include "watching/event_process_lifecycle_watcher.hpp"
#include "watching/polling_process_lifecycle_watcher.hpp"

namespace norvale::daemon {

namespace {

// A stream of process events (a build, a script) is read 20 times a second at most; a child's
// program is then seen at most 50 ms later than alone.
constexpr double leastEventReadInterval = 0.05;
// Where no exec notices tell when a watched child starts a program, the next read after an event
// of a watched child's process (a fork, an end) waits no more than 4 ms: a program the child starts
// next is read that soon. With them, the notice of its exec ends the wait.
constexpr double watchedEventReadInterval = 0.004;

}  // namespace

ProcessEventSourceOpener kernelProcessEvents() {
    return []() -> std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError> {
        auto socket = platform::ProcessEventSocket::open();
        if (!socket) return std::unexpected(socket.error());
        return std::unique_ptr<platform::ProcessEventSource>(std::move(*socket));
    };
}

ExecOpenSourceOpener kernelExecOpens() {
    return []() -> std::expected<std::unique_ptr<platform::ExecOpenSource>, platform::ExecOpenSourceError> {
        auto source = platform::FanotifyExecOpens::open();
        if (!source) return std::unexpected(source.error());
        return std::unique_ptr<platform::ExecOpenSource>(std::move(*source));
    };
}

std::unique_ptr<ProcessLifecycleWatcher> chooseProcessLifecycleWatcher(const ProcessInspector& inspector,
                                                                       ProcessRecords& records,
                                                                       const platform::Logger& logger,
                                                                       const ProcessEventSourceOpener& openEvents,
                                                                       ForkFollower* forks,
                                                                       const ExecOpenSourceOpener& openExecOpens,
                                                                       ForkListener* forkListener) {
    auto events = openEvents();
    if (events) {
        logger.notice("watching process starts and stops through the kernel's process events");
        std::unique_ptr<platform::ExecOpenSource> execOpens;
        if (openExecOpens) {
            if (auto opened = openExecOpens()) {
                execOpens = std::move(*opened);
                logger.notice("each exec's program is the file the kernel opened for it");
                for (const auto& unmarked : execOpens->unmarked()) {
                    logger.notice("execs from " + unmarked.mountPoint + " are not told (" + unmarked.code + ": " +
                                  unmarked.message + ")");
                }
            } else {
                logger.notice("each exec's program is read from its exe link (" + opened.error().code + ": " +
                              opened.error().message + ")");
            }
        }
        return std::make_unique<EventProcessLifecycleWatcher>(EventProcessLifecycleWatcher::Dependencies{
            .inspector = &inspector, .events = std::move(*events), .records = &records,
            .leastReadInterval = leastEventReadInterval,
            .watchedReadInterval = watchedEventReadInterval, .forks = forks, .execOpens = std::move(execOpens),
            .forkListener = forkListener});
    }
    logger.notice("watching process starts and stops by listing processes every second (" + events.error().code +
                  ": " + events.error().message + ")");
    records.execsHeard(false);
    return std::make_unique<PollingProcessLifecycleWatcher>(
        PollingProcessLifecycleWatcher::Dependencies{.inspector = &inspector, .pollInterval = 1, .records = &records});
}

}  // namespace norvale::daemon
