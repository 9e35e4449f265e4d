#pragma once
// The setup beacons of the app: short codes that report the parent's way through setup and the
// dashboard to the maker's web origin (which screen was shown, which button pressed, how a step
// ended, how many accounts of which kind, which class of service address). The codes carry no
// names, addresses or identifiers. Beacons are sent only by an installed app; a development run
// sends nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/maximum_supervision_phase.hpp"
#include "model/url_opener.hpp"
#include "norvale/contracts/url.hpp"
#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/platform/http_client.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::app {

// The two levels of the activation step.
enum class SupervisionLevel { standard, maximum };

class SetupBeacon {
public:
    static constexpr std::string_view component = "app";
    static constexpr std::string_view userAgentProduct = "norvale-vantor-mac";
    static constexpr int tries = 3;  // of every ordinary send

    // The dashboard buttons whose presses are reported, with their raw values.
    enum class HomeButton { refresh, fix, daemon, agent, repair, save, pair, unpair, uninstall };
    static std::string_view rawValue(HomeButton button);
    static std::optional<HomeButton> homeButtonNamed(std::string_view rawValue);

    // The remote settings of the configuration, as compared before and after a save.
    struct RemoteSettings {
        bool syncOn = false;       // remoteEnabled
        std::string apiBaseUrl{};  // remoteApiBaseUrl
        std::string deviceName{};  // remoteDeviceName
        bool operator==(const RemoteSettings&) const = default;
    };

    // The services a beacon uses; each must outlive it.
    struct Services {
        platform::HttpClient& http;
        platform::UptimeClock& uptime;
        platform::Sleeper& sleeper;  // the bounded waits, and the pause before a retry
        UrlOpener& opener;
    };

    // A URL and the completion to call once its handler has started or failed.
    using Open = std::function<void(const std::string& url, UrlOpener::Done done)>;

    // `origin` absent: beacons are off and every send fails at once.
    SetupBeacon(std::optional<contracts::Url> origin, Services services);
    SetupBeacon(const SetupBeacon&) = delete;
    SetupBeacon& operator=(const SetupBeacon&) = delete;

    // The origin for an app whose executable is `executable` and that pairs with `serviceUrl`: the
    // maker's web origin of that service address, but only for an installed app, one whose
    // executable lies in a folder named "<name>.app". A run from the build tree has none.
    static std::optional<contracts::Url> originFor(std::string_view serviceUrl,
                                                   const std::optional<std::filesystem::path>& executable);
    // The running program's executable (from /proc/self/exe); none when it cannot be read.
    static std::optional<std::filesystem::path> runningExecutable();
    // The version the app was built as.
    static std::optional<std::string> appVersion();

    const std::optional<contracts::Url>& origin() const { return origin_; }

    // Queues one beacon of `codes` on the sender's worker and returns at once; `done`, when given,
    // is called once with whether an HTTP answer arrived.
    void send(std::vector<std::string> codes, int attempts = tries, contracts::VantorBeacon::Completion done = {});
    // Sends `codes` with one attempt and blocks until that send has completed or `limitSeconds`
    // have passed, whichever comes first; at once without an origin. For the last codes before the
    // app quits.
    void sendBeforeQuitting(std::vector<std::string> codes, double limitSeconds);
    // With an origin, opens its page "leaving" through `open` and blocks until `open` completes or
    // `limitSeconds` have passed; without one does nothing.
    void openLeavingSurvey(double limitSeconds, const Open& open);
    // Opens `url` with the desktop's default handler; `done` runs once that started or failed.
    void openInBrowser(const std::string& url, UrlOpener::Done done);

    // The setup guide's step keys: steps 0 to 8 by name, any other step n as "step<n>".
    static std::span<const std::string_view> setupStepKeys();
    static std::string stepKey(int step);

    // The code builders.
    // "a-o-<button>", only while the setup guide is closed.
    static std::optional<std::string> homeButton(HomeButton button, bool setupOpen);
    // "a-hc-" and the finding ids made safe, joined with "."; "a-hc-0" without findings.
    static std::string healthCheck(const std::vector<std::string>& findingIds);
    // "a-lk-c<0|1>-b<0|1>": which browsers carry the pinned extension.
    static std::string lumiskLeft(bool chrome, bool brave);
    // "a-f", "a-k-<children>", "a-lv-<level>", "a-wm-<children monitored>", counts capped at 3.
    static std::vector<std::string> finished(const std::vector<std::string>& kidWebMonitoring, SupervisionLevel level);
    // "a-cfg-rs<0|1>-<address class>-c<change letters r, u, n>"; none when nothing changed.
    static std::optional<std::string> settingsSaved(const RemoteSettings& before, const RemoteSettings& after);
    // "a-fda-on", "a-fda-fail", "a-fda-skip-r<n|0|1>" or "a-fda-tmo-r<n|0|1>".
    static std::string fullDiskAccess(const maximum_supervision::Result& result);
    // The class of a service address: "def" (blank), "loc" (this machine or a literal address),
    // "com", "app" or "win" (the maker's service domains), "oth" (anything else).
    static std::string apiClass(std::string_view serviceUrl);

private:
    const std::optional<contracts::Url> origin_;
    UrlOpener& opener_;
    platform::Sleeper& sleeper_;
    contracts::VantorBeacon beacon_;
};

}  // namespace norvale::app
