#pragma once
// The service's clock as the daemon learns it: the time stated by a successful answer, stamped with
// a monotonic clock that keeps counting while the machine sleeps. The cloud client feeds it (see
// ServerTimeObserver) and the trusted clock reads it, both on the same monotonic scale.

#include <cstdint>
#include <optional>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Milliseconds of a clock that never goes back and keeps counting during sleep.
class MonotonicMillisecondsSource {
public:
    virtual ~MonotonicMillisecondsSource() = default;
    // Safe from any thread.
    virtual std::int64_t monotonicMilliseconds() const = 0;
};

// One reading of the service's clock.
struct ServerTimeObservation {
    contracts::Timestamp serverDateUtc{};       // the time the answer's "Date" header stated
    std::int64_t receivedMonotonicMilliseconds = 0;  // the monotonic clock when the answer arrived

    bool operator==(const ServerTimeObservation&) const = default;
};

class ServerTimeSource {
public:
    virtual ~ServerTimeSource() = default;
    // The newest observation, or none before the first. Safe from any thread.
    virtual std::optional<ServerTimeObservation> latest() const = 0;
};

}  // namespace norvale::daemon
