#include "service/signal_stop.hpp"

#include <cmath>
#include <condition_variable>
#include <ostream>
#include <memory>
#include <mutex>
#include <thread>

#include "beacon/vantor_beacon_state.hpp"
#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

bool callWithin(std::function<void()> work, std::chrono::steady_clock::time_point deadline) {
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    const auto completion = std::make_shared<Completion>();
    std::thread([completion, work = std::move(work)] {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        // A failure ends the work, never the process: the caller goes on as if it had returned.
        try {
            work();
        } catch (...) {
        }
        std::lock_guard lock(completion->mutex);
        completion->finished = true;
        completion->done.notify_all();
    }).detach();
    std::unique_lock lock(completion->mutex);
    return completion->done.wait_until(lock, deadline, [&] { return completion->finished; });
}

void SignalStop::perform(int signalNumber) const {
    const platform::UptimeClock& uptime = *clock;
    std::ostream& out = *errors;

    if (tokenExchange != nullptr) {
        const double startedAt = uptime.uptimeSeconds();
        const TokenExchangeDrainOutcome outcome = tokenExchange->drain(tokenExchangeDrainTimeout);
        if (outcome != TokenExchangeDrainOutcome::idle) {
            const auto milliseconds =
                static_cast<long long>(std::floor((uptime.uptimeSeconds() - startedAt) * 1000.0));
            out << "exit on signal " << signalNumber << ": token exchange " << text(outcome) << " after "
                << milliseconds << " ms" << std::endl;
        }
    }

    // Without this the usage counted since the last flush, and the newest snapshot and clock
    // state, would be lost at every shutdown.
    if (host != nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + hostStopBudget;
        ServiceHosting* const stopping = host;
        callWithin([stopping, deadline] { stopping->stopForSignal(deadline); }, deadline);
    }

    if (beaconState != nullptr) beaconState->markCleanStop();
}

}  // namespace norvale::daemon
