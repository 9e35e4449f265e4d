#include "norvale/platform/console_log_sink.hpp"

#include <time.h>

#include <cstdio>

namespace norvale::platform {
namespace {

std::string utcText(WallTime instant) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(instant - seconds).count();
    const time_t whole = static_cast<time_t>(seconds.time_since_epoch().count());
    tm fields{};
    if (::gmtime_r(&whole, &fields) == nullptr) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<int>(milliseconds));
    return text;
}

}  // namespace

std::string_view levelText(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "info";
}

ConsoleLogSink::ConsoleLogSink(LogSink& next, std::ostream& console, const WallClock& clock)
    : next_(next), console_(console), clock_(clock) {}

void ConsoleLogSink::write(LogLevel level, std::string_view subsystem, std::string_view category,
                           std::string_view message) {
    {
        std::lock_guard lock(mutex_);
        console_ << utcText(clock_.now()) << ' ' << levelText(level) << " [" << category << "] " << message
                 << std::endl;
    }
    next_.write(level, subsystem, category, message);
}

}  // namespace norvale::platform
