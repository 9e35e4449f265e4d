#pragma once
// The native host's one session: each inbound frame becomes at most one companion request to the
// daemon, and the daemon's verdicts become the reply frames. The session remembers which browser
// started the host (from the extension's hello and heartbeat frames) and whether it has already
// reported the daemon as unreachable. Never fails: an unusable frame or a failed exchange yields
// no replies.

#include <string>
#include <string_view>
#include <vector>

#include "native_host/lumisk_native_host_transport.hpp"
#include "native_host/native_host_beacon.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::browser {

class LumiskNativeHostSession {
public:
    // The browser assumed until a hello or heartbeat names one.
    static constexpr std::string_view defaultBrowser = "chrome";
    // Seconds one exchange with the daemon may take, connect included.
    static constexpr double mrTimeout = 3.0;

    // `transport` and `beacon` (which may be null: no beacons) must outlive the session.
    LumiskNativeHostSession(LumiskNativeHostTransport& transport, std::string browser, platform::Logger logger,
                            NativeHostBeacon* beacon);

    // The reply payloads (compact JSON, unframed) for one inbound payload, in the order they are
    // to be written: one "verdict" frame per verdict of the daemon's answer.
    std::vector<std::string> handle(std::string_view frame);

    // The browser given to frames that name none.
    const std::string& browser() const { return browser_; }
    // Whether an exchange has failed yet; set for good at the first failure.
    bool reportedMRUnreachable() const { return reportedMRUnreachable_; }

    // The beacon code of a failed exchange: "n-mr-sock" (no connection), "n-mr-timeout", or
    // "n-mr-err" for everything else.
    static std::string mrUnreachableCode(const LumiskNativeHostTransport::Error& error);
    // How a failed exchange reads in the log: the failure's name with its value in parentheses
    // (`connectFailed("/x.sock")`, `timedOut(3.0)`, `sendFailed`), or an encoding error's own text.
    static std::string describe(const LumiskNativeHostTransport::Error& error);

private:
    // Follows a hello or heartbeat that names a browser: trimmed, lower-cased, the last one wins.
    void latchBrowser(const contracts::coding::Json& frame);

    LumiskNativeHostTransport& transport_;
    platform::Logger logger_;
    NativeHostBeacon* beacon_;
    bool reportedMRUnreachable_ = false;
    std::string browser_;
};

}  // namespace norvale::browser
