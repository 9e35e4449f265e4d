#include "service/service_host_test_hooks.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>

namespace norvale::daemon {
namespace {

std::optional<double> positiveSeconds(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || !(value > 0)) return std::nullopt;
    return value;
}

}  // namespace

void HangingOrchestrator::hang() {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    while (true) never.wait(lock);
}

void applyServiceHostTestHooks(const HostEnvironment& environment, ServiceHost::Dependencies& dependencies,
                               HangingOrchestrator& hanging) {
    if (environment.variable("NORVALE_VANTOR_TEST_STALL_TICK_LOOP") == "1") dependencies.orchestrator = &hanging;
    if (const auto seconds = positiveSeconds(environment.variable("NORVALE_VANTOR_TEST_WATCHDOG_CHECK_SECONDS"))) {
        dependencies.timings.watchdogCheckInterval = std::chrono::duration<double>(*seconds);
    }
    if (const auto seconds = positiveSeconds(environment.variable("NORVALE_VANTOR_TEST_HEARTBEAT_DELAY_SECONDS"))) {
        dependencies.timings.heartbeatFirstCheck = std::chrono::duration<double>(*seconds);
    }
    if (environment.variable("NORVALE_VANTOR_TEST_FORCE_PROCESS_POLL") == "1") {
        dependencies.processEvents =
            []() -> std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError> {
            return std::unexpected(
                platform::ProcessEventSocketError{"forced_poll", "NORVALE_VANTOR_TEST_FORCE_PROCESS_POLL is set"});
        };
    }
    if (environment.variable("NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS") == "1") {
        dependencies.readConsoleSessions = false;
    }
    if (const auto origin = environment.variable("NORVALE_VANTOR_TEST_BEACON_ORIGIN")) {
        if (auto url = contracts::Url::parse(*origin)) {
            dependencies.beaconOrigin = [url = *url](std::string_view) { return std::optional<contracts::Url>(url); };
        }
    }
}

}  // namespace norvale::daemon
