#include "norvale/platform/system_log.hpp"

#include <syslog.h>

#include <atomic>

namespace norvale::platform {
namespace {

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::notice: return LOG_NOTICE;
        case LogLevel::error: return LOG_ERR;
        case LogLevel::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

class SyslogSink final : public LogSink {
public:
    void write(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override {
        std::call_once(opened_, [&] {
            identity_ = std::string(subsystem);
            ::openlog(identity_.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
            // Debug lines may name what a child does (the hosts it visits): they stay out of the
            // system log unless the mask is widened.
            ::setlogmask(LOG_UPTO(LOG_INFO));
        });
        // The category leads each line so one component's messages can be picked out. Messages
        // are passed as an argument, never as the format.
        ::syslog(syslogPriority(level), "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
                 static_cast<int>(message.size()), message.data());
    }

private:
    std::once_flag opened_;
    std::string identity_;  // openlog keeps the pointer
};

std::atomic<LogSink*> installedSink{nullptr};

}  // namespace

LogSink& systemLogSink() {
    static SyslogSink sink;
    return sink;
}

LogSink& defaultLogSink() {
    LogSink* sink = installedSink.load(std::memory_order_acquire);
    return sink ? *sink : systemLogSink();
}

void setDefaultLogSink(LogSink* sink) { installedSink.store(sink, std::memory_order_release); }

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(nullptr) {}

Logger::Logger(std::string subsystem, std::string category, LogSink& sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(&sink) {}

void Logger::write(LogLevel level, std::string_view message) const {
    LogSink& sink = sink_ ? *sink_ : defaultLogSink();
    sink.write(level, subsystem_, category_, message);
}

void CapturingLogSink::write(LogLevel level, std::string_view subsystem, std::string_view category,
                             std::string_view message) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(subsystem), std::string(category), std::string(message)});
}

std::vector<CapturingLogSink::Line> CapturingLogSink::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Line& line : lines_) {
        if (line.category == category) out.push_back(line.message);
    }
    return out;
}

}  // namespace norvale::platform
