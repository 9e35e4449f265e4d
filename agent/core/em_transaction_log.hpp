#pragma once
// The agent's record of what it was told and what it did: one JSON object per line in a daily file
// (named by the UTC date) that the agents of every session share. A line goes to the first of the
// directories that takes it ("logs/em" under the data root, then "/tmp"); a line that no
// directory takes is lost. Nothing is ever thrown or shown: failures go to the system log and to
// the result of write().

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/em_value.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::agent {

class EmTransactionLog {
public:
    // What a line records; written as "mr_alert", "user_action", "ui" and "em".
    enum class Kind { mrAlert, userAction, ui, em };
    static std::string_view kindText(Kind kind);

    // Who writes: written into every line.
    struct Identity {
        std::int64_t sessionId = -1;  // the login session's audit id, -1 when unknown
        std::string userName;         // the user's login name
        std::string userSid;          // the real uid in decimal
        std::int64_t pid = 0;         // this process

        bool operator==(const Identity&) const = default;

        // This process's identity: the audit session, the real user's name and uid, the pid.
        static Identity current();
        // The audit session id from /proc/self/sessionid; -1 when it cannot be read or is unset.
        static std::int64_t currentAuditSessionId();
    };

    // How appending one line to one file went.
    struct AppendOutcome {
        enum class Status { appended, appendedWithoutLock, failed };

        Status status = Status::failed;
        std::string stage;      // failed: "encode", "open", "fstat", "not_regular_file", "write", "no_directory"
        std::int32_t error = 0;  // failed: the system's errno, 0 where none applies

        static AppendOutcome appended() { return {Status::appended, {}, 0}; }
        static AppendOutcome appendedWithoutLock() { return {Status::appendedWithoutLock, {}, 0}; }
        static AppendOutcome failed(std::string stage, std::int32_t error) {
            return {Status::failed, std::move(stage), error};
        }

        bool operator==(const AppendOutcome&) const = default;
    };

    // Where a line went: the file that took it (none when no file did) and the last attempt's outcome.
    struct WriteResult {
        std::optional<std::string> path;
        AppendOutcome outcome;

        bool operator==(const WriteResult&) const = default;
    };

    // Attempts at the file lock before a line is written without it.
    static constexpr int sharedLockAttempts = 40;

    // `clock` and `sleeper` must outlive the log; `logSink` null means the process's default sink.
    EmTransactionLog(std::vector<std::string> directories, Identity identity, const platform::WallClock& clock,
                     platform::Sleeper& sleeper, int lockAttempts = sharedLockAttempts,
                     platform::LogSink* logSink = nullptr);

    // The process-wide log, made on first use from the process environment and identity, the system
    // clock and 40 lock attempts.
    static EmTransactionLog& shared();

    // Records one line. Safe from any thread; lines of one process go out one at a time. Never
    // throws; callers may ignore the result.
    WriteResult write(std::string_view event, Kind kind, const EmPayload& payload);

    // The directories tried, in order: the data root of "NORVALE_DATA_ROOT" (trimmed; the default
    // root when missing or blank) joined with "logs/em", then "/tmp".
    static std::vector<std::string> defaultDirectories(const std::map<std::string, std::string>& environment);

    // Appends `bytes` to the file at `path` (made 0666 when missing; never through a link at the
    // path, never blocking on a named pipe), holding the file lock when it can be had within
    // `lockAttempts` tries; waits between tries go through `sleeper`.
    static AppendOutcome append(std::string_view bytes, const std::string& path, int lockAttempts,
                                platform::Sleeper& sleeper);

    const std::vector<std::string>& directories() const { return directories_; }
    const Identity& identity() const { return identity_; }
    int lockAttempts() const { return lockAttempts_; }

private:
    std::vector<std::string> directories_;
    Identity identity_;
    const platform::WallClock& clock_;
    platform::Sleeper& sleeper_;
    int lockAttempts_;
    std::mutex gate_;
    platform::Logger logger_;
};

}  // namespace norvale::agent
