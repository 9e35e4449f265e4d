#pragma once
// Whether a browser's web-filter extension could reach the daemon at all: for Safari its container
// app must exist, for Chrome and Brave the native-messaging host manifest must name our host and an
// absolute path to a file the daemon could execute. The chrome row also covers Debian's Chromium,
// which looks for host manifests in a folder of its own: either manifest will do. Every doubt is a plain "no"; nothing is logged
// or kept between calls, so each sweep sees the disk as it is.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

class LumiskHostProbe {
public:
    virtual ~LumiskHostProbe() = default;
    virtual bool isHealthy(std::string_view browser) const = 0;
};

// The probe over the file system.
class MacLumiskHostProbe final : public LumiskHostProbe {
public:
    // The largest manifest read; a bigger one counts as unreadable.
    static constexpr std::size_t maxManifestBytes = 1024 * 1024;

    // Where Debian's Chromium looks for our host's manifest.
    static constexpr std::string_view chromiumNativeHostManifestPath =
        "/etc/chromium/native-messaging-hosts/com.norvale.lumisk.json";

    // An empty Chromium manifest path leaves Chromium's folder unchecked.
    MacLumiskHostProbe(std::string containingAppPath, std::string chromeNativeHostManifestPath,
                       std::string braveNativeHostManifestPath, std::string chromiumManifestPath = {});

    // The daemon's probe: the container app and Chrome's manifest from the settings, Brave's and
    // Chromium's manifests at their fixed places.
    static MacLumiskHostProbe fromOptions(const MonitoringOptions& options);

    // The browser name is normalised first: "safari" needs something at the container app path,
    // "chrome" a launchable native host in Chrome's or Chromium's manifest, "brave" one in Brave's;
    // any other name (none included) is healthy
    // without touching the disk.
    bool isHealthy(std::string_view browser) const override;

    // The manifest is a JSON object whose "name" is exactly our host name and whose "path" is an
    // absolute path to a regular file (links followed) that the daemon may execute.
    static bool nativeHostIsLaunchable(const std::filesystem::path& manifestPath);

    const std::string& containingAppPath() const { return containingAppPath_; }
    const std::string& chromeNativeHostManifestPath() const { return chromeNativeHostManifestPath_; }
    const std::string& braveNativeHostManifestPath() const { return braveNativeHostManifestPath_; }
    const std::string& chromiumManifestPath() const { return chromiumManifestPath_; }

private:
    std::string containingAppPath_;
    std::string chromeNativeHostManifestPath_;
    std::string braveNativeHostManifestPath_;
    std::string chromiumManifestPath_;
};

}  // namespace norvale::daemon
