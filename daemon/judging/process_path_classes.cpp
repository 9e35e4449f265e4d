#include "judging/process_path_classes.hpp"

#include <array>
#include <vector>

#include "watching/app_policy_normalization.hpp"

namespace norvale::daemon {

namespace {

// The operating system's own folders, below "/" and below each app cryptex mount.
constexpr std::array<std::string_view, 9> systemFolders = {"System/Library/", "System/iOSSupport/", "usr/bin/",
                                                           "usr/sbin/",       "usr/libexec/",       "usr/lib/",
                                                           "bin/",            "sbin/",              "Library/Apple/"};
constexpr std::array<std::string_view, 3> appCryptexMounts = {"/System/Cryptexes/App/",
                                                              "/System/Volumes/Preboot/Cryptexes/App/",
                                                              "/System/Volumes/Preboot/Cryptexes/Incoming/App/"};
// Where this system's packages put programs besides the operating system's folders.
constexpr std::array<std::string_view, 5> packageInstallRoots = {"/usr/share/", "/usr/games/", "/opt/", "/snap/",
                                                                 "/var/lib/flatpak/"};

struct RootLists {
    std::vector<std::string> osComponentRoots;
    std::vector<std::string> sealedAppRoots;
    std::vector<std::string> trustedInstallRoots;
};

RootLists buildRootLists() {
    RootLists lists;
    for (const auto folder : systemFolders) lists.osComponentRoots.push_back(std::string("/").append(folder));
    for (const auto os : {"/System/Cryptexes/OS/", "/System/Volumes/Preboot/Cryptexes/OS/",
                          "/System/Volumes/Preboot/Cryptexes/Incoming/OS/"}) {
        lists.osComponentRoots.emplace_back(os);
    }
    for (const auto mount : appCryptexMounts) {
        for (const auto folder : systemFolders) lists.osComponentRoots.push_back(std::string(mount) + std::string(folder));
    }

    lists.sealedAppRoots.emplace_back("/System/Applications/");
    for (const auto mount : appCryptexMounts) lists.sealedAppRoots.push_back(std::string(mount) + "System/Applications/");

    lists.trustedInstallRoots = {"/Applications/", "/System/Applications/", "/System/Library/", "/Library/Apple/"};
    lists.trustedInstallRoots.insert(lists.trustedInstallRoots.end(), lists.sealedAppRoots.begin(),
                                     lists.sealedAppRoots.end());
    lists.trustedInstallRoots.insert(lists.trustedInstallRoots.end(), lists.osComponentRoots.begin(),
                                     lists.osComponentRoots.end());
    for (const auto root : packageInstallRoots) lists.trustedInstallRoots.emplace_back(root);
    return lists;
}

const RootLists& rootLists() {
    static const RootLists lists = buildRootLists();
    return lists;
}

bool beginsWithAny(std::string_view path, const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        if (path.starts_with(root)) return true;
    }
    return false;
}

// The standardized path of a usable one; none for an absent, empty or unverified path.
std::optional<std::string> classifiable(const std::optional<std::string>& path, bool isVerified) {
    if (!isVerified || !path || path->empty()) return std::nullopt;
    return standardizedPath(*path);
}

// A root folder as a prefix: standardized with one "/" after it; none for an empty setting, and for
// one that names the file system's root, which would make every program match.
std::string rootPrefix(std::string_view setting) {
    if (setting.empty()) return {};
    std::string root = standardizedPath(setting);
    if (root.empty() || root == "/") return {};
    return root + "/";
}

}  // namespace

std::string standardizedPath(std::string_view path) { return AppPolicyNormalization::standardizedPath(path); }

bool isOsComponent(const std::optional<std::string>& path, bool isVerified) {
    const auto standardized = classifiable(path, isVerified);
    if (!standardized) return false;
    const RootLists& lists = rootLists();
    if (beginsWithAny(*standardized, lists.osComponentRoots)) return true;
    if (!beginsWithAny(*standardized, lists.sealedAppRoots)) return false;
    // Inside a system app, everything but the app's own executable belongs to the system.
    constexpr std::string_view contents = ".app/Contents/";
    const std::size_t found = standardized->find(contents);
    if (found == std::string::npos) return false;
    return !std::string_view(*standardized).substr(found + contents.size()).starts_with("MacOS/");
}

bool isTrustedInstallLocation(const std::optional<std::string>& path, bool isVerified) {
    const auto standardized = classifiable(path, isVerified);
    return standardized && beginsWithAny(*standardized, rootLists().trustedInstallRoots);
}

OwnProcessRoots::OwnProcessRoots(const MonitoringOptions& options)
    : dataRoot_(rootPrefix(options.dataRootPath)), containingApp_(rootPrefix(options.lumiskContainingAppPath)) {}

bool OwnProcessRoots::isVantorOwn(const std::optional<std::string>& path, bool isVerified) const {
    const auto standardized = classifiable(path, isVerified);
    if (!standardized) return false;
    if (!dataRoot_.empty() && standardized->starts_with(dataRoot_)) {
        // Any user can write to the agents' log folder, so nothing there is ours.
        return !standardized->starts_with(dataRoot_ + "logs/");
    }
    return !containingApp_.empty() && standardized->starts_with(containingApp_);
}

}  // namespace norvale::daemon
