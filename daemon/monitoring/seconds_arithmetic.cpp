#include "monitoring/seconds_arithmetic.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace norvale::daemon::SecondsArithmetic {

contracts::Timestamp plus(contracts::Timestamp instant, double seconds) {
    using Micros = std::chrono::microseconds;
    constexpr auto lowest = std::numeric_limits<Micros::rep>::min();
    constexpr auto highest = std::numeric_limits<Micros::rep>::max();
    if (std::isnan(seconds)) return instant;
    const double micros = std::trunc(seconds * 1e6);
    if (micros >= static_cast<double>(highest)) return contracts::Timestamp(Micros(highest));
    if (micros <= static_cast<double>(lowest)) return contracts::Timestamp(Micros(lowest));
    const auto base = instant.time_since_epoch().count();
    // Both ends checked in floating point first, so the integer sum below cannot overflow.
    const double sum = static_cast<double>(base) + micros;
    if (sum >= static_cast<double>(highest)) return contracts::Timestamp(Micros(highest));
    if (sum <= static_cast<double>(lowest)) return contracts::Timestamp(Micros(lowest));
    std::int64_t out = 0;
    if (__builtin_add_overflow(base, static_cast<std::int64_t>(micros), &out)) {
        return contracts::Timestamp(Micros(micros > 0 ? highest : lowest));
    }
    return contracts::Timestamp(Micros(out));
}

double between(contracts::Timestamp from, contracts::Timestamp to) {
    // Subtracting as long double keeps the extreme instants from overflowing.
    const long double difference = static_cast<long double>(to.time_since_epoch().count()) -
                                   static_cast<long double>(from.time_since_epoch().count());
    return static_cast<double>(difference / 1e6L);
}

}  // namespace norvale::daemon::SecondsArithmetic
