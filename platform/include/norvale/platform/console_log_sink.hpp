#pragma once
// A log sink for a daemon run by hand in a terminal: every line also goes to a console stream,
// stamped with the time and level, before it is passed on to the next sink (the system log).

#include <mutex>
#include <ostream>
#include <string_view>

#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::platform {

class ConsoleLogSink final : public LogSink {
public:
    // `next`, `console` and `clock` must outlive the sink.
    ConsoleLogSink(LogSink& next, std::ostream& console, const WallClock& clock);

    // Writes "<YYYY-MM-DDTHH:MM:SS.mmmZ> <level> [<category>] <message>" and a line feed to the
    // console, flushed, then passes the line on. Lines of several threads never mix.
    void write(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override;

private:
    LogSink& next_;
    std::ostream& console_;
    const WallClock& clock_;
    std::mutex mutex_;
};

// "debug", "info", "notice", "error" or "fault".
std::string_view levelText(LogLevel level);

}  // namespace norvale::platform
