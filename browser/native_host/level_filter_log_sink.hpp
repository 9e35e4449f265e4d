#pragma once
// A log sink that passes on only lines at or above a level, so that debug lines (the hosts a child
// visits among them) stay out of the system log.

#include "norvale/platform/system_log.hpp"

namespace norvale::browser {

class LevelFilterLogSink final : public platform::LogSink {
public:
    // `inner` must outlive the filter.
    LevelFilterLogSink(platform::LogSink& inner, platform::LogLevel minimum) : inner_(inner), minimum_(minimum) {}

    void write(platform::LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override {
        if (level < minimum_) return;
        inner_.write(level, subsystem, category, message);
    }

private:
    platform::LogSink& inner_;
    platform::LogLevel minimum_;
};

}  // namespace norvale::browser
