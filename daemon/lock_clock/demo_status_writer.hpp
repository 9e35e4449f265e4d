#pragma once
// The optional demo status file: a human-readable snapshot of where every watched child stands
// against the whole-device screen-time limit (whether one applies, the limit, what is left, the
// usage counted, whether it counts as used up and whether a device lock is owed). It is rewritten
// whole on every call and nothing in the system reads it back.
//
// The file is one JSON object, indented, keys sorted and in snake_case, "/" written as "\/",
// instants in UTC with whole seconds. It is readable by everyone (mode 0644) and replaced
// atomically. No failure reaches the caller: it is logged at debug level and the previous file stays.
//
// One write at a time, under one mutex held for the whole write.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "settings/daemon_paths.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {

class DemoStatusWriter {
public:
    // One watched child as the caller sees it: the status is absent when none could be had.
    struct SubjectStatus {
        std::string subjectPlatformId{};
        std::optional<PolicyCoreStatusSnapshot> status{};
        bool lockOwed = false;
    };

    // Writes to `paths.demoStatusFile`; touches no disk before the first write. Lines of the system
    // log go to `logSink` (the default sink when null).
    explicit DemoStatusWriter(const DaemonPaths& paths, platform::LogSink* logSink = nullptr);

    DemoStatusWriter(const DemoStatusWriter&) = delete;
    DemoStatusWriter& operator=(const DemoStatusWriter&) = delete;

    // Replaces the file with the status of `subjects`, in their order, stamped `generatedAtUtc`;
    // makes the missing folders above it. A failure is logged as "demo-status write failed: <why>".
    void write(std::span<const SubjectStatus> subjects, contracts::Timestamp generatedAtUtc);

    // The file's text for `subjects` at `generatedAtUtc`.
    static std::string encode(std::span<const SubjectStatus> subjects, contracts::Timestamp generatedAtUtc);

    // Whether the device target's limit counts as used up: a limit of at least 1 s and nothing
    // left, or the state "blocked" or the reason "blocked_screen_time_exhausted" (whole texts in any
    // letter case; a state that only begins with "blocked" does not count).
    static bool isLimitExhausted(const PolicyCoreStatusTarget& deviceTarget);

private:
    const std::filesystem::path filePath_;
    const platform::Logger logger_;
    std::mutex mutex_;  // one write at a time
};

}  // namespace norvale::daemon
