#include "cloud/connection/service_address.hpp"

#include <algorithm>

#include "norvale/contracts/url.hpp"

namespace norvale::daemon::ServiceAddress {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

bool isLoopbackHost(std::string_view host) {
    const std::string name = lower(host);
    if (name == "localhost" || name == "[::1]") return true;
    // 127.0.0.0/8 in dotted decimal: four numbers from 0 to 255, the first 127.
    if (!name.starts_with("127.")) return false;
    int parts = 0;
    std::size_t at = 0;
    while (at <= name.size()) {
        const std::size_t end = std::min(name.find('.', at), name.size());
        const std::string_view part = std::string_view(name).substr(at, end - at);
        if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

}  // namespace

bool isPermitted(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return false;
    const std::string scheme = lower(url.substr(0, separator));
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    std::string_view authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;  // no credentials in the address
    std::string_view host = authority;
    if (host.starts_with("[")) {
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return isLoopbackHost(host);
}

std::string pathSegment(std::string_view id) {
    if (id == ".") return "%2E";
    if (id == "..") return "%2E%2E";
    return contracts::percentEncoded(id);
}

}  // namespace norvale::daemon::ServiceAddress
