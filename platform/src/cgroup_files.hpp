#pragma once
// The few files of a cgroup v2 folder that containment uses, read and written through the folder's
// descriptor; for the platform's cgroup containment only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform::cgroup_files {

// Writes `value` to the control file `name` below `folder` in one write; 0, or the error number.
int writeControl(int folder, const char* name, std::string_view value);

// The ids listed in "cgroup.procs" below `folder`; none when it cannot be read.
std::optional<std::vector<std::int32_t>> processIds(int folder);

// The value of `key` in a "cgroup.events" text ("populated 1\nfrozen 0\n"); none when missing.
std::optional<std::string_view> eventValue(std::string_view eventsText, std::string_view key);

// Waits until "cgroup.events" below `folder` says `key` is `wanted`, or `deadline` comes: true, or
// false then; the error number when the file cannot be read. The kernel marks the file changed,
// but no more often than every 10 ms or so: a freeze that follows the cell's first member within
// that time is told late. The wait sleeps in poll(2) and reads the file again after 20 us, then
// after twice as long each time, up to every millisecond: a freeze is mostly done within a few
// dozen microseconds, and an ending waits for it before its polite signal.
std::expected<bool, int> awaitEvent(int folder, std::string_view key, std::string_view wanted,
                                    std::chrono::steady_clock::time_point deadline);

// The cgroup v2 path of the process `processId` from /proc; none when it has gone or has none.
std::optional<std::string> cgroupOfProcess(std::int32_t processId);

}  // namespace norvale::platform::cgroup_files
