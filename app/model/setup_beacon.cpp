#include "model/setup_beacon.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stop_token>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/maker_service.hpp"
#include "norvale/contracts/vantor_safeguard_configuration.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::app {

namespace {

constexpr std::array<std::string_view, 9> setupBeaconStepKeys = {
    "welcome", "parent", "pair", "kids", "web-monitoring", "lumisk", "timezone", "activate", "done",
};

constexpr std::array<std::string_view, 9> setupBeaconButtonNames = {
    "refresh", "fix", "daemon", "agent", "repair", "save", "pair", "unpair", "uninstall",
};

// Counts in codes stop at 3: the codes tell apart none, one, two and several.
std::string cappedCount(std::size_t count) {
    return std::to_string(std::min<std::size_t>(count, 3));
}

std::string asciiLowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool onlyDigitsAndDots(std::string_view host) {
    return std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string reportText(const std::optional<bool>& lastReport) {
    if (!lastReport) return "n";
    return *lastReport ? "1" : "0";
}

// The origin's page `name`: its path with `name` as one more component; query and fragment go.
contracts::Url originPage(const contracts::Url& origin, std::string_view name) {
    contracts::Url page{.scheme = origin.scheme, .userInfo = origin.userInfo, .host = origin.host, .port = origin.port};
    std::string_view base = origin.path;
    while (base.ends_with('/')) base.remove_suffix(1);
    page.path = std::string(base) + "/" + std::string(name);
    return page;
}

contracts::VantorBeacon::Settings senderSettings(const std::optional<contracts::Url>& origin) {
    return {.origin = origin,
            .component = std::string(SetupBeacon::component),
            .version = SetupBeacon::appVersion(),
            .userAgentProduct = std::string(SetupBeacon::userAgentProduct),
            .timeoutSeconds = contracts::VantorBeacon::requestTimeout,
            .retryDelaySeconds = contracts::VantorBeacon::retryDelay};
}

}  // namespace

SetupBeacon::SetupBeacon(std::optional<contracts::Url> origin, Services services)
    : origin_(std::move(origin)),
      opener_(services.opener),
      sleeper_(services.sleeper),
      beacon_(senderSettings(origin_), services.http, services.uptime, services.sleeper) {}

std::optional<contracts::Url> SetupBeacon::originFor(std::string_view serviceUrl,
                                                     const std::optional<std::filesystem::path>& executable) {
    if (!executable) return std::nullopt;
    // extension() of a bare ".app" is empty, so such a folder does not count as an app.
    if (executable->parent_path().filename().extension() != ".app") return std::nullopt;
    return contracts::VantorBeacon::wwwOrigin(serviceUrl);
}

std::optional<std::filesystem::path> SetupBeacon::runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

std::optional<std::string> SetupBeacon::appVersion() {
    std::string version = NORVALE_APP_VERSION;
    if (version.empty()) return std::nullopt;
    return version;
}

std::string_view SetupBeacon::rawValue(HomeButton button) {
    return setupBeaconButtonNames.at(static_cast<std::size_t>(button));
}

std::optional<SetupBeacon::HomeButton> SetupBeacon::homeButtonNamed(std::string_view rawValue) {
    for (std::size_t i = 0; i < setupBeaconButtonNames.size(); ++i) {
        if (setupBeaconButtonNames[i] == rawValue) return static_cast<HomeButton>(i);
    }
    return std::nullopt;
}

void SetupBeacon::send(std::vector<std::string> codes, int attempts, contracts::VantorBeacon::Completion done) {
    beacon_.send(std::move(codes), attempts, std::move(done));
}

void SetupBeacon::sendBeforeQuitting(std::vector<std::string> codes, double limitSeconds) {
    beacon_.sendAndWait(std::move(codes), limitSeconds);
}

void SetupBeacon::openLeavingSurvey(double limitSeconds, const Open& open) {
    if (!origin_ || !open) return;
    // Shared with the completion, which may run after this has stopped waiting.
    auto opened = std::make_shared<std::stop_source>();
    open(originPage(*origin_, "leaving").text(), [opened] { opened->request_stop(); });
    sleeper_.sleepFor(std::chrono::duration<double>(limitSeconds), opened->get_token());
}

void SetupBeacon::openInBrowser(const std::string& url, UrlOpener::Done done) {
    opener_.open(url, std::move(done));
}

std::span<const std::string_view> SetupBeacon::setupStepKeys() {
    return setupBeaconStepKeys;
}

std::string SetupBeacon::stepKey(int step) {
    if (step >= 0 && static_cast<std::size_t>(step) < setupBeaconStepKeys.size()) {
        return std::string(setupBeaconStepKeys[static_cast<std::size_t>(step)]);
    }
    return "step" + std::to_string(step);
}

std::optional<std::string> SetupBeacon::homeButton(HomeButton button, bool setupOpen) {
    if (setupOpen) return std::nullopt;
    return "a-o-" + std::string(rawValue(button));
}

std::string SetupBeacon::healthCheck(const std::vector<std::string>& findingIds) {
    if (findingIds.empty()) return "a-hc-0";
    std::string code = "a-hc-";
    for (std::size_t i = 0; i < findingIds.size(); ++i) {
        if (i > 0) code += ".";
        code += contracts::VantorBeacon::field(findingIds[i]);
    }
    return code;
}

std::string SetupBeacon::lumiskLeft(bool chrome, bool brave) {
    return std::string("a-lk-c") + (chrome ? "1" : "0") + "-b" + (brave ? "1" : "0");
}

std::vector<std::string> SetupBeacon::finished(const std::vector<std::string>& kidWebMonitoring,
                                               SupervisionLevel level) {
    const auto monitored = std::ranges::count_if(
        kidWebMonitoring, [](const std::string& l) { return l != contracts::WebMonitoringLevel::off; });
    return {
        "a-f",
        "a-k-" + cappedCount(kidWebMonitoring.size()),
        std::string("a-lv-") + (level == SupervisionLevel::maximum ? "maximum" : "standard"),
        "a-wm-" + cappedCount(static_cast<std::size_t>(monitored)),
    };
}

std::optional<std::string> SetupBeacon::settingsSaved(const RemoteSettings& before, const RemoteSettings& after) {
    using contracts::UnicodeText::trimmed;
    std::string changes;
    if (before.syncOn != after.syncOn) changes += "r";
    if (trimmed(before.apiBaseUrl) != trimmed(after.apiBaseUrl)) changes += "u";
    if (trimmed(before.deviceName) != trimmed(after.deviceName)) changes += "n";
    if (changes.empty()) return std::nullopt;
    return std::string("a-cfg-rs") + (after.syncOn ? "1" : "0") + "-" + apiClass(after.apiBaseUrl) + "-c" + changes;
}

std::string SetupBeacon::fullDiskAccess(const maximum_supervision::Result& result) {
    using namespace maximum_supervision;
    return std::visit(
        [](const auto& outcome) -> std::string {
            using Case = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<Case, On>) {
                return "a-fda-on";
            } else if constexpr (std::is_same_v<Case, SafeguardsFailed>) {
                return "a-fda-fail";
            } else {
                return std::visit(
                    [](const auto& missing) -> std::string {
                        using Why = std::decay_t<decltype(missing)>;
                        const std::string kind = std::is_same_v<Why, Skipped> ? "skip" : "tmo";
                        return "a-fda-" + kind + "-r" + reportText(missing.lastReport);
                    },
                    outcome.missing);
            }
        },
        result);
}

std::string SetupBeacon::apiClass(std::string_view serviceUrl) {
    const std::string_view text = contracts::UnicodeText::trimmed(serviceUrl);
    if (text.empty()) return "def";
    const auto url = contracts::Url::parse(text);
    if (!url || !url->host || url->host->empty()) return "oth";
    const std::string host = asciiLowered(*url->host);
    // A bracketed IPv6 literal holds ":"; a dotted IPv4 address is digits and dots.
    if (host == "localhost" || host.find(':') != std::string::npos || onlyDigitsAndDots(host)) return "loc";
    for (const auto& [domain, addressClass] : MakerService::serviceDomains) {
        if (host == domain || host.ends_with(std::string(".").append(domain))) return std::string(addressClass);
    }
    return "oth";
}

}  // namespace norvale::app
