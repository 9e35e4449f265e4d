#include "cloud/connection/api_base_path.hpp"

#include "cloud/connection/identity_text.hpp"
#include "cloud/connection/vantor_build_info.hpp"

namespace norvale::daemon::ApiBasePath {

namespace {

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string lowerCased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The Kelvin sign is the one non-ASCII letter whose lower case is an ASCII letter.
        if (text.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 2;
            continue;
        }
        const char c = text[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// A scheme ("https:", "http:"...) followed by something: the least an address needs to be absolute.
bool isAbsoluteAddress(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
    if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
    for (const char c : text.substr(0, colon)) {
        if (!isAsciiAlphanumeric(c) && c != '+' && c != '-' && c != '.') return false;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string segment(std::string_view text) {
    const std::string lower = lowerCased(identity_text::trimmed(text));
    return identity_text::replaceOthers(lower, [](char c) { return isAsciiAlphanumeric(c) || c == '.' || c == '-'; });
}

std::string clientTag(std::string_view component, std::string_view platform, std::optional<std::string_view> version) {
    const std::string_view full = version.value_or("");
    const std::string versionPiece = segment(full.substr(0, full.find('+')));
    return "nvt-" + segment(component) + "-" + segment(platform) + "-" + (versionPiece.empty() ? "unknown" : versionPiece);
}

const std::string& clientTag() {
    static const std::string tag = [] {
        const auto version = VantorBuildInfo::version();
        return clientTag("mr", "m", version ? std::optional<std::string_view>(*version) : std::nullopt);
    }();
    return tag;
}

std::string requestPrefix() { return "/nvlxq/" + clientTag(); }

std::optional<std::string> baseURL(std::string_view origin, std::string_view tag) {
    std::string_view text = identity_text::trimmed(origin);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::string address = std::string(text) + "/nvlxq/" + std::string(tag) + "/";
    if (!isAbsoluteAddress(address)) return std::nullopt;
    return address;
}

std::optional<std::string> baseURL(std::string_view origin) { return baseURL(origin, clientTag()); }

}  // namespace norvale::daemon::ApiBasePath
