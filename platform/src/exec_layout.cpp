#include "norvale/platform/exec_layout.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

namespace {

// The personality flag that turns address randomisation off for a process and what it runs next.
constexpr unsigned long noRandomisationFlag = 0x0040000;

// A number of one line, in `base`, with nothing else but its new line.
std::optional<unsigned long> numberIn(const std::filesystem::path& file, int base) {
    const auto text = readWholeFile(file, 64);
    if (!text) return std::nullopt;
    std::string_view line(*text);
    if (line.ends_with('\n')) line.remove_suffix(1);
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value, base);
    if (line.empty() || error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<bool> randomisesAddresses(const std::filesystem::path& procRoot, pid_t pid) {
    const auto machine = numberIn(procRoot / "sys/kernel/randomize_va_space", 10);
    if (!machine) return std::nullopt;
    if (*machine == 0) return false;
    const auto personality = numberIn(procRoot / std::to_string(pid) / "personality", 16);
    if (!personality) return std::nullopt;
    return (*personality & noRandomisationFlag) == 0;
}

}  // namespace norvale::platform
