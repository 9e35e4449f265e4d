#include "norvale/platform/running_executables.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

namespace norvale::platform {

bool isExecutableRunning(std::string_view name, const std::filesystem::path& procRoot) {
    if (name.empty()) return false;
    // The kernel marks an executable removed or replaced since the start this way.
    constexpr std::string_view deletedSuffix = " (deleted)";
    std::error_code error;
    for (std::filesystem::directory_iterator entries(procRoot, error), end; !error && entries != end;
         entries.increment(error)) {
        const std::string pid = entries->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) {
            continue;
        }
        std::error_code readError;
        std::string executable = std::filesystem::read_symlink(entries->path() / "exe", readError).string();
        if (readError) continue;
        if (std::string_view(executable).ends_with(deletedSuffix)) {
            executable.resize(executable.size() - deletedSuffix.size());
        }
        if (std::filesystem::path(executable).filename() == name) return true;
    }
    return false;
}

}  // namespace norvale::platform
