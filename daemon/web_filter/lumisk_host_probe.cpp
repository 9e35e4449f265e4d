#include "web_filter/lumisk_host_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/whole_file.hpp"
#include "web_filter/lumisk_liveness.hpp"

namespace norvale::daemon {
namespace {

// A regular file, links followed, that this process may execute with its effective ids.
bool isExecutableHostFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

MacLumiskHostProbe::MacLumiskHostProbe(std::string containingAppPath, std::string chromeNativeHostManifestPath,
                                       std::string braveNativeHostManifestPath, std::string chromiumManifestPath)
    : containingAppPath_(std::move(containingAppPath)),
      chromeNativeHostManifestPath_(std::move(chromeNativeHostManifestPath)),
      braveNativeHostManifestPath_(std::move(braveNativeHostManifestPath)),
      chromiumManifestPath_(std::move(chromiumManifestPath)) {}

MacLumiskHostProbe MacLumiskHostProbe::fromOptions(const MonitoringOptions& options) {
    return MacLumiskHostProbe(options.lumiskContainingAppPath, options.lumiskChromeNativeHostManifestPath,
                              std::string(contracts::LumiskNativeMessaging::braveManifestPath),
                              std::string(chromiumNativeHostManifestPath));
}

bool MacLumiskHostProbe::isHealthy(std::string_view browser) const {
    const std::string name = LumiskLivenessStore::normalizeBrowser(browser);
    if (name == "safari") {
        std::error_code ignored;
        return !containingAppPath_.empty() && std::filesystem::exists(containingAppPath_, ignored);
    }
    if (name == "chrome") {
        // A machine with only Debian's Chromium has only Chromium's manifest.
        return nativeHostIsLaunchable(chromeNativeHostManifestPath_) ||
               (!chromiumManifestPath_.empty() && nativeHostIsLaunchable(chromiumManifestPath_));
    }
    if (name == "brave") return nativeHostIsLaunchable(braveNativeHostManifestPath_);
    // Browsers whose bridge the daemon cannot check are given the benefit of the doubt.
    return true;
}

bool MacLumiskHostProbe::nativeHostIsLaunchable(const std::filesystem::path& manifestPath) {
    // Packages often install the manifest as a link into their own folder.
    const auto text = platform::readWholeFile(manifestPath, maxManifestBytes, platform::LinkPolicy::follow);
    if (!text) return false;
    const auto manifest = contracts::coding::parseJson(*text);
    if (!manifest || !manifest->is_object()) return false;

    const auto name = manifest->find("name");
    if (name == manifest->end() || !name->is_string() ||
        name->get_ref<const std::string&>() != contracts::LumiskNativeMessaging::hostName) {
        return false;
    }
    const auto path = manifest->find("path");
    if (path == manifest->end() || !path->is_string()) return false;
    const std::string& hostPath = path->get_ref<const std::string&>();
    if (!hostPath.starts_with('/') || hostPath.find('\0') != std::string::npos) return false;
    return isExecutableHostFile(hostPath);
}

}  // namespace norvale::daemon
