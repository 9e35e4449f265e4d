#include "windows/greeting.hpp"

#include <chrono>

namespace norvale::agent {

int localHour(platform::WallTime instant, std::int64_t offsetSeconds) {
    const auto local = instant + std::chrono::seconds(offsetSeconds);
    // floor, not truncation: an instant before 1970 still lands in its own day.
    const auto sinceMidnight = local - std::chrono::floor<std::chrono::days>(local);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(sinceMidnight).count());
}

QString greetingText(int hour) {
    QString text = hour < 12   ? QStringLiteral("Good morning")
                   : hour < 18 ? QStringLiteral("Good afternoon")
                               : QStringLiteral("Good evening");
    return text + QStringLiteral(" ") + QString::fromUtf8("\U0001F44B");
}

QString greetingText(const platform::WallClock& clock, const platform::LocalTimeOffset& localTime) {
    const platform::WallTime now = clock.now();
    return greetingText(localHour(now, localTime.secondsFromUtcAt(now)));
}

}  // namespace norvale::agent
