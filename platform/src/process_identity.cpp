#include "norvale/platform/process_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace norvale::platform {
namespace {

std::optional<std::string> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The value after "<key>" at the start of a line of a proc text, up to the line's end.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with(key)) return line.substr(key.size());
        at = end + 1;
    }
    return std::nullopt;
}

// The n-th white-space separated word (from 0).
std::optional<std::string_view> word(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) return std::nullopt;
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        if (i == n) return text.substr(at, end - at);
        at = end;
    }
}

std::optional<std::uint64_t> readBootSeconds(const std::filesystem::path& procRoot) {
    const auto stat = readWhole(procRoot / "stat");
    if (!stat) return std::nullopt;
    const auto value = lineValue(*stat, "btime ");
    if (!value) return std::nullopt;
    const auto first = word(*value, 0);
    return first ? parseNumber<std::uint64_t>(*first) : std::nullopt;
}

}  // namespace

ProcProcessIdentities::ProcProcessIdentities(std::filesystem::path procRoot)
    : procRoot_(std::move(procRoot)), bootSeconds_(readBootSeconds(procRoot_)), ticksPerSecond_(::sysconf(_SC_CLK_TCK)) {}

std::optional<std::string> ProcProcessIdentities::executablePath(pid_t pid) const {
    if (pid < 1) return std::nullopt;
    const auto link = procRoot_ / std::to_string(pid) / "exe";
    std::error_code error;
    std::string path = std::filesystem::read_symlink(link, error).string();
    // The kernel marks an executable that was removed or replaced since the start this way; what
    // lies at the path now is not what the process runs.
    if (error || path.empty() || std::string_view(path).ends_with(" (deleted)")) return std::nullopt;
    // The path counts only while it still names the very file the process runs.
    struct stat running{}, named{};
    if (::stat(link.c_str(), &running) != 0 || ::stat(path.c_str(), &named) != 0) return std::nullopt;
    if (running.st_dev != named.st_dev || running.st_ino != named.st_ino) return std::nullopt;
    return path;
}

std::optional<ProcessIdentity> ProcProcessIdentities::identity(pid_t pid) const {
    if (pid < 1 || !bootSeconds_ || ticksPerSecond_ <= 0) return std::nullopt;
    const auto folder = procRoot_ / std::to_string(pid);
    const auto stat = readWhole(folder / "stat");
    const auto status = readWhole(folder / "status");
    if (!stat || !status) return std::nullopt;

    // The command name in parentheses may hold spaces and parentheses: the fields after it start
    // past the last ')'. The state is the first of them and the start time (clock ticks since
    // boot) the twentieth.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const std::string_view fields = std::string_view(*stat).substr(close + 1);
    const auto state = word(fields, 0);
    const auto startTicksText = word(fields, 19);
    if (!state || !startTicksText || *state == "Z" || *state == "X") return std::nullopt;
    const auto startTicks = parseNumber<std::uint64_t>(*startTicksText);

    // "Uid:" holds the real, effective, saved and file-system uids.
    const auto uids = lineValue(*status, "Uid:");
    const auto effective = uids ? word(*uids, 1) : std::nullopt;
    const auto uid = effective ? parseNumber<std::uint32_t>(*effective) : std::nullopt;
    if (!startTicks || !uid) return std::nullopt;

    const auto ticks = static_cast<std::uint64_t>(ticksPerSecond_);
    const std::uint64_t micros =
        *bootSeconds_ * 1'000'000 + (*startTicks / ticks) * 1'000'000 + (*startTicks % ticks) * 1'000'000 / ticks;
    return ProcessIdentity{*uid, micros};
}

}  // namespace norvale::platform
