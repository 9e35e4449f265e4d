#pragma once
// The whole life of the native-host process that a browser starts for one native port: where the
// daemon and the beacon origin are, the session, the frame loop on standard input and output, and
// the exit status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/platform/system_log.hpp"

namespace norvale::browser {

struct NativeHostProcessSettings {
    inline static constexpr std::string_view logSubsystem = "com.norvale.lumisk.nmh";
    inline static constexpr std::string_view socketEnvironmentKey = "NORVALE_VANTOR_SOCKET";
    inline static constexpr std::string_view dataRootEnvironmentKey = "NORVALE_DATA_ROOT";
    inline static constexpr std::string_view beaconOriginName = "beacon-origin.txt";
    inline static constexpr std::string_view beaconComponent = "nmh";
    inline static constexpr std::string_view userAgentProduct = "norvale-vantor-mac-nmh";

    std::string socketPath;        // the daemon's companion socket
    std::string origin;            // the calling extension's origin, as the browser passed it
    std::string beaconOriginFile;  // where the beacon origin is configured, if at all

    // From the command line and the environment the browser handed down: the socket is the value of
    // NORVALE_VANTOR_SOCKET whenever it is set (even empty), else the default; the origin is the
    // first argument, else empty; the beacon origin file lies in NORVALE_DATA_ROOT when set, else
    // in the product's data root.
    static NativeHostProcessSettings fromProcess(const std::vector<std::string>& arguments);
};

// Runs the host on `input` and `output` (the process's standard input and output) and returns the
// exit status: 0 when the browser closed the port, 1 for every other end. Logs to `sink`; `version`
// goes into the beacons.
int runNativeHostProcess(const NativeHostProcessSettings& settings, std::string_view version, platform::LogSink& sink,
                         int input, int output);

}  // namespace norvale::browser
