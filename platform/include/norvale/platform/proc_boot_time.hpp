#pragma once
// When the machine booted, as the kernel states it in whole seconds ("btime" of <root>/stat). Unlike
// an instant worked out from the clocks, it reads the same in every process and every time, so
// start times built on it can be compared across readers.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace norvale::platform {

// Seconds since the Unix epoch; none when the file or the line is missing or unreadable.
std::optional<std::int64_t> bootTimeSeconds(const std::filesystem::path& procRoot = "/proc");

}  // namespace norvale::platform
