#pragma once
// The few files of a cgroup v2 folder that containment uses, read and written through the folder's
// descriptor; for the platform's cgroup containment only.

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

// The text of "cgroup.events" below `folder`, read now; the error number when it cannot be read.
std::expected<std::string, int> events(int folder);

// The cgroup v2 path of the process `processId` from /proc; none when it has gone or has none.
std::optional<std::string> cgroupOfProcess(std::int32_t processId);

}  // namespace norvale::platform::cgroup_files
