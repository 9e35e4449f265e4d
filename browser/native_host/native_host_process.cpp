#include "native_host/native_host_process.hpp"

#include <signal.h>

#include <cstdlib>
#include <memory>

#include "native_host/lumisk_native_host.hpp"
#include "native_host/lumisk_native_host_session.hpp"
#include "norvale/contracts/companion_socket.hpp"
#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/signals.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::browser {
namespace {

std::optional<std::string> environmentValue(std::string_view key) {
    if (const char* value = std::getenv(std::string(key).c_str())) return std::string(value);
    return std::nullopt;
}

// The beacon sender and what it runs on, present only when an origin is configured.
struct NativeHostBeacons {
    platform::CurlHttpClient http;
    platform::SystemUptimeClock uptime;
    platform::SystemSleeper sleeper;
    contracts::VantorBeacon sender;
    VantorNativeHostBeacon beacon{sender};

    NativeHostBeacons(contracts::Url origin, std::string_view version)
        : sender({.origin = std::move(origin),
                  .component = std::string(NativeHostProcessSettings::beaconComponent),
                  .version = std::string(version),
                  .userAgentProduct = std::string(NativeHostProcessSettings::userAgentProduct),
                  .timeoutSeconds = contracts::VantorBeacon::requestTimeout,
                  .retryDelaySeconds = contracts::VantorBeacon::retryDelay},
                 http, uptime, sleeper) {}
};

}  // namespace

NativeHostProcessSettings NativeHostProcessSettings::fromProcess(const std::vector<std::string>& arguments) {
    NativeHostProcessSettings settings;
    settings.socketPath =
        environmentValue(socketEnvironmentKey).value_or(std::string(contracts::CompanionSocket::defaultSocketPath));
    settings.origin = arguments.size() > 1 ? arguments[1] : std::string();
    const std::string dataRoot =
        environmentValue(dataRootEnvironmentKey).value_or(std::string(contracts::VantorPaths::dataRoot));
    settings.beaconOriginFile = dataRoot + "/" + std::string(beaconOriginName);
    return settings;
}

int runNativeHostProcess(const NativeHostProcessSettings& settings, std::string_view version, platform::LogSink& sink,
                         int input, int output) {
    // A browser that has gone away shows up as a failed write, not as a fatal signal.
    platform::ignoreSignal(SIGPIPE);
    const std::string subsystem(NativeHostProcessSettings::logSubsystem);
    const platform::Logger logger(subsystem, "host", sink);
    logger.info("nmh_started origin=" + settings.origin + " socket=" + settings.socketPath);

    // No configured origin means no beacons at all: the host never falls back to a built-in one.
    std::unique_ptr<NativeHostBeacons> beacons;
    if (auto origin = contracts::VantorBeacon::readOrigin(settings.beaconOriginFile)) {
        beacons = std::make_unique<NativeHostBeacons>(std::move(*origin), version);
    }

    CompanionSocketHostTransport transport(
        contracts::CompanionSocketTransport{.socketPath = settings.socketPath,
                                            .timeout = LumiskNativeHostSession::mrTimeout});
    LumiskNativeHostSession session(transport, std::string(LumiskNativeHostSession::defaultBrowser),
                                    platform::Logger(subsystem, "session", sink),
                                    beacons ? &beacons->beacon : nullptr);
    const auto reason = LumiskNativeHost::run(input, output, session, logger);
    logger.info("nmh_exited reason=" + std::string(LumiskNativeHost::rawValue(reason)));
    return LumiskNativeHost::exitStatus(reason);
}

}  // namespace norvale::browser
