#include "service/stop_signals.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "diagnostics/log_categories.hpp"

#include "norvale/platform/signals.hpp"

namespace norvale::daemon {
namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A hang-up (its terminal closed, or a restart asked for) stops it as cleanly as the other two.
    sigaddset(&set, SIGHUP);
    return set;
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A handler that throws is logged; the watch goes on, so a later signal is still handled.
void callHandler(const StopSignalWatcher::Handler& handler, int signalNumber) {
    try {
        handler(signalNumber);
    } catch (const std::exception& failure) {
        daemonLogger(LogCategory::serviceHost)
            .error("The stop on signal " + std::to_string(signalNumber) + " failed: " + failure.what());
    } catch (...) {
        daemonLogger(LogCategory::serviceHost)
            .error("The stop on signal " + std::to_string(signalNumber) + " failed with an unknown error.");
    }
}

}  // namespace

void ignoreBrokenPipes() { platform::ignoreSignal(SIGPIPE); }

StopSignalBlock::StopSignalBlock() {
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopSignalBlock::~StopSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

std::expected<std::unique_ptr<StopSignalWatcher>, std::string> StopSignalWatcher::start(Handler handler) {
    const sigset_t set = stopSignals();
    platform::UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals) return std::unexpected(systemError("cannot read the stop signals"));
    platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) return std::unexpected(systemError("cannot make the watcher's wake-up"));
    return std::unique_ptr<StopSignalWatcher>(new StopSignalWatcher(std::move(signals), std::move(wake), std::move(handler)));
}

StopSignalWatcher::StopSignalWatcher(platform::UniqueFd signals, platform::UniqueFd wake, Handler handler)
    : signals_(std::move(signals)), wake_(std::move(wake)), handler_(std::move(handler)), thread_([this] {
          const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
          watch();
      }) {}

StopSignalWatcher::~StopSignalWatcher() {
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void StopSignalWatcher::watch() {
    while (true) {
        pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A signal that came with the end of the watch is still handled: once the watch ends the
        // signals are unblocked again, and a pending one would end the process without its stop.
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            const ssize_t got = ::read(signals_.get(), &info, sizeof info);
            if (got == static_cast<ssize_t>(sizeof info)) callHandler(handler_, static_cast<int>(info.ssi_signo));
            continue;
        }
        if (fds[1].revents != 0) return;
    }
}

}  // namespace norvale::daemon
