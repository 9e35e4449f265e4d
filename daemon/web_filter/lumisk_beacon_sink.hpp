#pragma once
// The one sender of the web filter's beacon codes. Each code (or each cap key shared by a family of
// codes) goes out at most `dailyCap` times per UTC day, so a browser that flaps between states all
// day cannot flood the endpoint. The counters live in memory only: a daemon restart may send every
// key up to `dailyCap` more times on the same day.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class LumiskBeaconSink {
public:
    static constexpr std::int64_t dailyCap = 3;

    // Hands codes to the transport; called outside the sink's lock, from any thread.
    using Deliver = std::function<void(std::vector<std::string> codes)>;
    // The current wall-clock time; called from any thread.
    using Now = std::function<platform::WallTime()>;

    // `now` defaults to the system's wall clock.
    explicit LumiskBeaconSink(Deliver deliver, Now now = {});
    // Sends over `beacon` (which must outlive the sink) with 3 tries and no completion.
    explicit LumiskBeaconSink(contracts::VantorBeacon& beacon);

    LumiskBeaconSink(const LumiskBeaconSink&) = delete;
    LumiskBeaconSink& operator=(const LumiskBeaconSink&) = delete;

    // Delivers `code` unless its key (`capKey` when given, else the code) already went out
    // `dailyCap` times on the UTC day of now(); a dropped code leaves no trace. A send counts even
    // when its delivery later fails. Safe from any thread.
    void send(std::string_view code, std::optional<std::string_view> capKey = std::nullopt);

    // The UTC day of `time` as "year-month-day" without leading zeros ("2026-3-2"); only ever
    // compared for equality.
    static std::string utcDayText(platform::WallTime time);

private:
    const Deliver deliver_;
    const Now now_;
    std::mutex mutex_;
    std::string day_;  // the UTC day the counts belong to
    std::map<std::string, std::int64_t, std::less<>> sentToday_;  // sends per key on day_
};

}  // namespace norvale::daemon
