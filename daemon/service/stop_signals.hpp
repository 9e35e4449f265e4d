#pragma once
// SIGTERM, SIGINT and SIGHUP as the service mode takes them: blocked in every thread, so that no
// thread is ever interrupted by them, and read from one watching thread that runs the stop. SIGPIPE
// is ignored so that a closed socket or pipe gives a write error instead of ending the process.

#include <signal.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::daemon {

// Sets SIGPIPE to be ignored in the whole process.
void ignoreBrokenPipes();

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, and so in every thread it starts
// afterwards, and restores the thread's previous mask when destroyed. Made before any other thread
// starts, so that the signals reach only the watcher.
class StopSignalBlock {
public:
    StopSignalBlock();
    ~StopSignalBlock();
    StopSignalBlock(const StopSignalBlock&) = delete;
    StopSignalBlock& operator=(const StopSignalBlock&) = delete;

private:
    sigset_t previous_{};
};

// A thread that waits for SIGTERM, SIGINT and SIGHUP (which must be blocked in every thread) and
// calls the handler with the signal number on that thread, once per delivery, one at a time. A
// handler that throws is logged and the watch goes on.
class StopSignalWatcher {
public:
    using Handler = std::function<void(int signalNumber)>;

    // Starts watching; fails with the system's description when the signals cannot be read.
    static std::expected<std::unique_ptr<StopSignalWatcher>, std::string> start(Handler handler);

    // Stops watching and waits for a handler that is running.
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

private:
    StopSignalWatcher(platform::UniqueFd signals, platform::UniqueFd wake, Handler handler);
    void watch();

    platform::UniqueFd signals_;  // signalfd of SIGTERM, SIGINT and SIGHUP
    platform::UniqueFd wake_;     // eventfd that ends the watch
    Handler handler_;
    std::thread thread_;
};

}  // namespace norvale::daemon
