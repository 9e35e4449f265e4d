#pragma once
// Learns the service's clock from the answers the cloud client receives. It lives beside the cloud
// client, which hands it every HTTP answer; the trusted clock reads it through ServerTimeSource.

#include <mutex>
#include <optional>
#include <string_view>

#include "cloud/connection/server_time_source.hpp"
#include "norvale/platform/http_client.hpp"

namespace norvale::daemon {

class ServerTimeObserver final : public ServerTimeSource {
public:
    // `monotonicClock` stamps each observation; it must outlive the observer and share its scale
    // with whoever reads `latest()`.
    explicit ServerTimeObserver(const MonotonicMillisecondsSource& monotonicClock) : monotonicClock_(monotonicClock) {}

    ServerTimeObserver(const ServerTimeObserver&) = delete;
    ServerTimeObserver& operator=(const ServerTimeObserver&) = delete;

    // Takes the "Date" header of an answer with a status from 200 to 299 and stamps it with the
    // monotonic clock now. Other answers, and answers without a readable "Date", change nothing. A
    // stamp older than the one held never replaces it, so a late answer cannot undo a newer one; an
    // equal stamp does. Safe from any thread.
    void observe(const platform::HttpResponse& answer);

    std::optional<ServerTimeObservation> latest() const override;

    // The instant of an HTTP date in its fixed form, "Sun, 06 Nov 1994 08:49:37 GMT": English day
    // and month abbreviations, the zone always GMT, spaces around it ignored (line breaks are not).
    // The day name must be the date's own. None for any other text, the older HTTP date forms
    // included. Independent of the process locale.
    static std::optional<contracts::Timestamp> parseHTTPDate(std::string_view text);

private:
    const MonotonicMillisecondsSource& monotonicClock_;
    mutable std::mutex mutex_;
    std::optional<ServerTimeObservation> current_;
};

}  // namespace norvale::daemon
