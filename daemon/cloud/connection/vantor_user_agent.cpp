#include "cloud/connection/vantor_user_agent.hpp"

#include <sys/utsname.h>

#include "cloud/connection/identity_text.hpp"
#include "cloud/connection/vantor_build_info.hpp"

namespace norvale::daemon::VantorUserAgent {

std::string token(std::string_view text) {
    constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
    return identity_text::replaceOthers(identity_text::trimmed(text), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               symbols.find(c) != std::string_view::npos;
    });
}

std::string build(std::string_view product, std::optional<std::string_view> version, OsVersion os,
                  std::string_view architecture) {
    std::string versionText = version ? token(*version) : std::string();
    if (versionText.empty()) versionText = "unknown";
    const std::string system = std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.patch);
    return token(product) + "/" + versionText + " (macOS " + system + "; " + token(architecture) + ")";
}

OsVersion osVersionFromRelease(std::string_view release) {
    long numbers[3] = {0, 0, 0};
    std::size_t at = 0;
    for (long& number : numbers) {
        const std::size_t begin = at;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9' && number < 100000000) {
            number = number * 10 + (release[at] - '0');
            ++at;
        }
        if (at == begin || at >= release.size() || release[at] != '.') break;
        ++at;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

const std::string& current() {
    static const std::string agent = [] {
        utsname names{};
        OsVersion os;
        std::string machine;
        if (::uname(&names) == 0) {
            os = osVersionFromRelease(names.release);
            machine = names.machine;
        }
        const auto version = VantorBuildInfo::version();
        return build(product, version ? std::optional<std::string_view>(*version) : std::nullopt, os, machine);
    }();
    return agent;
}

}  // namespace norvale::daemon::VantorUserAgent
