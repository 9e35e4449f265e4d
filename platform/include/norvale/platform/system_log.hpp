#pragma once
// The system log, behind a small interface so tests can capture what components log.
//
// Every component that logs keeps a `Logger` bound to the daemon's subsystem name and a category of
// its own ("policy-loader", "ipc", ...). On Linux the messages go to syslog(3) with the subsystem as
// the identity and the category at the start of each line.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

enum class LogLevel { debug, info, notice, error, fault };

// Where log lines end up. Implementations are safe to call from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel level, std::string_view subsystem, std::string_view category,
                       std::string_view message) = 0;
};

// The syslog(3) sink of the process.
LogSink& systemLogSink();

// The sink that new loggers use unless given one: the system log, or whatever a test installed.
LogSink& defaultLogSink();
// Installs `sink` as the default (nullptr restores the system log). The sink must outlive every
// logger that writes to it; meant for tests and for tools that log elsewhere.
void setDefaultLogSink(LogSink* sink);

class Logger {
public:
    Logger(std::string subsystem, std::string category);
    Logger(std::string subsystem, std::string category, LogSink& sink);

    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void notice(std::string_view message) const { write(LogLevel::notice, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void fault(std::string_view message) const { write(LogLevel::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    void write(LogLevel level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
    LogSink* sink_;  // null: whatever the default sink is at the time of writing
};

// A sink that keeps every line, for tests.
class CapturingLogSink final : public LogSink {
public:
    struct Line {
        LogLevel level;
        std::string subsystem;
        std::string category;
        std::string message;
    };

    void write(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override;
    std::vector<Line> lines() const;
    // Messages logged under `category`, in order.
    std::vector<std::string> messages(std::string_view category) const;

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace norvale::platform
