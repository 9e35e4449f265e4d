#include "web_filter/lumisk_supervised_browsers.hpp"

#include <array>

#include "watching/app_policy_normalization.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon::LumiskSupervisedBrowsers {
namespace {

constexpr std::array<std::string_view, 0> safariProcessNames{};
constexpr std::array<std::string_view, 2> chromeProcessNames{"chrome", "chromium"};
constexpr std::array<std::string_view, 1> braveProcessNames{"brave"};

constexpr std::array<SupervisedBrowser, 3> rows{{
    {"safari", "com.apple.safari", safariProcessNames, "Safari", "Safari", "s"},
    {"chrome", "com.google.chrome", chromeProcessNames, "Google Chrome", "Google Chrome", "c"},
    {"brave", "com.brave.browser", braveProcessNames, "Brave", "Brave Browser", "b"},
}};

}  // namespace

std::span<const SupervisedBrowser> table() { return rows; }

std::optional<std::string> browserOf(std::string_view appName, const std::optional<std::string>& bundleId) {
    if (bundleId) {
        const std::string lowered = contracts::UnicodeText::lowercased(*bundleId);
        for (const SupervisedBrowser& row : rows) {
            if (lowered == row.bundleIdentifier) return std::string(row.name);
        }
    }
    const std::string normalized = AppPolicyNormalization::normalize(appName);
    for (const SupervisedBrowser& row : rows) {
        for (const std::string_view processName : row.processNames) {
            if (normalized == processName) return std::string(row.name);
        }
    }
    return std::nullopt;
}

std::string displayName(std::string_view browser) {
    for (const SupervisedBrowser& row : rows) {
        if (browser == row.name) return std::string(row.displayName);
    }
    return std::string(browser);
}

}  // namespace norvale::daemon::LumiskSupervisedBrowsers
