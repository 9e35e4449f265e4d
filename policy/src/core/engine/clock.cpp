#include "core/engine/clock.hpp"

#include <chrono>

namespace norvale::policy {

Instant SystemClock::now() const {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    const auto whole = floor<seconds>(since_epoch);
    return Instant{whole.count(), static_cast<std::uint32_t>((since_epoch - whole).count())};
}

std::shared_ptr<const Clock> system_clock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

}  // namespace norvale::policy
