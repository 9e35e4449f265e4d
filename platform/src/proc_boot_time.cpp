#include "norvale/platform/proc_boot_time.hpp"

#include <charconv>
#include <string_view>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

std::optional<std::int64_t> bootTimeSeconds(const std::filesystem::path& procRoot) {
    // A machine with many processors has a long stat file; it is still far below this.
    const auto text = readWholeFile(procRoot / "stat", 4 * 1024 * 1024);
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
        if (!line.starts_with("btime ")) continue;
        line.remove_prefix(6);
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        std::int64_t seconds = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), seconds);
        if (error != std::errc() || (stop != line.data() + line.size() && *stop != ' ')) return std::nullopt;
        return seconds;
    }
    return std::nullopt;
}

std::optional<std::string> bootId(const std::filesystem::path& procRoot) {
    const auto text = readWholeFile(procRoot / "sys/kernel/random/boot_id", 4096);
    if (!text) return std::nullopt;
    std::string id = *text;
    if (id.ends_with('\n')) id.pop_back();
    if (id.empty() || id.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
    return id;
}

}  // namespace norvale::platform
