#include "cgroup_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "decimal_number.hpp"
#include "norvale/platform/cgroup_containment.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "small_file_at.hpp"

namespace norvale::platform::cgroup_files {

namespace {

// A cell's list of processes is capped far above what one ending holds; /proc's cgroup file is short.
constexpr std::size_t maxProcsBytes = 4 * 1024 * 1024;
constexpr std::size_t maxEventsBytes = 4096;
constexpr std::size_t maxProcCgroupBytes = 64 * 1024;

}  // namespace

int writeControl(int folder, const char* name, std::string_view value) {
    const UniqueFd file(::openat(folder, name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!file) return errno;
    for (;;) {
        const ssize_t wrote = ::write(file.get(), value.data(), value.size());
        if (wrote == static_cast<ssize_t>(value.size())) return 0;
        if (wrote < 0 && errno == EINTR) continue;
        return wrote < 0 ? errno : EIO;
    }
}

std::optional<std::vector<std::int32_t>> processIds(int folder) {
    const SmallFileText procs = readSmallFileAt(folder, "cgroup.procs", maxProcsBytes);
    if (!procs.text) return std::nullopt;
    std::vector<std::int32_t> ids;
    std::string_view text = *procs.text;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty()) continue;
        const auto id = parseNumber<std::int32_t>(line);
        if (!id) return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

std::optional<std::string_view> eventValue(std::string_view eventsText, std::string_view key) {
    while (!eventsText.empty()) {
        const std::size_t end = std::min(eventsText.find('\n'), eventsText.size());
        const std::string_view line = eventsText.substr(0, end);
        eventsText.remove_prefix(std::min(end + 1, eventsText.size()));
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

std::expected<std::string, int> events(int folder) {
    const UniqueFd file(::openat(folder, "cgroup.events", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!file) return std::unexpected(errno);
    std::array<char, maxEventsBytes> buffer;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got >= 0) return std::string(buffer.data(), static_cast<std::size_t>(got));
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::optional<std::string> cgroupOfProcess(std::int32_t processId) {
    const UniqueFd folder(::open(("/proc/" + std::to_string(processId)).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder) return std::nullopt;
    const SmallFileText text = readSmallFileAt(folder.get(), "cgroup", maxProcCgroupBytes);
    if (!text.text) return std::nullopt;
    return unifiedCgroupOf(*text.text);
}

}  // namespace norvale::platform::cgroup_files
