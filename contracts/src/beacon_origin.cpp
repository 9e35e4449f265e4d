// Where beacons go: the origin derived from the service address, and the small file through
// which the daemon tells the native host that origin.

#include "norvale/contracts/vantor_beacon.hpp"

#include "norvale/platform/whole_file.hpp"

namespace norvale::contracts {

namespace {

// An origin is a short URL; a bigger file is not an origin file.
constexpr std::size_t maxOriginFileBytes = 4096;

std::string_view withoutBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string asciiLowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::optional<Url> VantorBeacon::wwwOrigin(std::string_view apiAddress) {
    const auto url = Url::parse(withoutBlanks(apiAddress));
    if (!url || url->scheme != "https" || !url->host) return std::nullopt;
    const std::string host = asciiLowered(*url->host);
    if (!host.starts_with("api.")) return std::nullopt;
    return Url{.scheme = "https", .host = "www." + host.substr(4)};
}

void VantorBeacon::writeOrigin(const std::optional<Url>& origin, const std::filesystem::path& file) {
    if (!origin) {
        (void)norvale::platform::removeFile(file);
        return;
    }
    (void)norvale::platform::writeWholeFileAtomically(file, origin->text(), 0644);
}

std::optional<Url> VantorBeacon::readOrigin(const std::filesystem::path& file) {
    const auto contents = norvale::platform::readWholeFile(file, maxOriginFileBytes);
    if (!contents) return std::nullopt;
    // The URL grammar is ASCII only, so parsing also refuses any byte that is not valid UTF-8.
    auto url = Url::parse(withoutBlanks(*contents));
    if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    if (!url->path.empty() && url->path != "/") return std::nullopt;
    return url;
}

}  // namespace norvale::contracts
