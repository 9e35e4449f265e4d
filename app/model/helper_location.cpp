#include "model/helper_location.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::app {
namespace {

// A folder or file that only root can have changed: owned by root, writable by neither its group
// nor others.
bool onlyRootWrites(const struct stat& status) {
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

HelperLocations HelperLocations::live() {
    return {std::filesystem::path(contracts::VantorPaths::helperBinary),
            std::filesystem::path("/usr/local/libexec/norvale/norvale-vantor-helper")};
}

std::filesystem::path rootControlledPath(const std::filesystem::path& file) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(file.c_str(), nullptr), &std::free);
    if (!real) return {};
    const std::filesystem::path resolved(real.get());
    struct stat status{};
    if (::lstat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !onlyRootWrites(status)) return {};
    for (auto folder = resolved.parent_path();; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !onlyRootWrites(status)) return {};
        if (folder == folder.root_path()) break;
    }
    return resolved;
}

std::filesystem::path helperPath(const HelperLocations& locations) {
    std::error_code ignored;
    if (std::filesystem::exists(locations.installed, ignored)) return locations.installed;
    if (!locations.development.empty() && std::filesystem::exists(locations.development, ignored)) {
        if (auto trusted = rootControlledPath(locations.development); !trusted.empty()) return trusted;
    }
    return locations.installed;
}

}  // namespace norvale::app
