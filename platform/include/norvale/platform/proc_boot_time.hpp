#pragma once
// When the machine booted, as the kernel states it in whole seconds ("btime" of <root>/stat). Unlike
// an instant worked out from the clocks, it reads the same in every process and every time, so
// start times built on it can be compared across readers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace norvale::platform {

// Seconds since the Unix epoch; none when the file or the line is missing or unreadable.
std::optional<std::int64_t> bootTimeSeconds(const std::filesystem::path& procRoot = "/proc");

// The kernel's own id of this boot (<root>/sys/kernel/random/boot_id): unlike the boot time, it
// moves with no clock, so a process is known again across readers by it and its start in ticks.
// None when it is missing or not one line of text.
std::optional<std::string> bootId(const std::filesystem::path& procRoot = "/proc");

}  // namespace norvale::platform
