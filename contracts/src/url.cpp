#include "norvale/contracts/url.hpp"

namespace norvale::contracts {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexDigitValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every character is unreserved, a sub-delimiter, one of `extra`, or starts a valid escape.
bool consistsOf(std::string_view text, std::string_view extra) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    for (char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// "[...]" holding an IPv6 address or a future literal; checked for its alphabet only.
bool validIpLiteral(std::string_view host) {
    return host.size() >= 3 && host.front() == '[' && host.back() == ']' &&
           consistsOf(host.substr(1, host.size() - 2), ":") && host.find('%') == std::string_view::npos;
}

bool parseAuthority(std::string_view authority, Url& url) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!consistsOf(userInfo, ":")) return false;
        url.userInfo = std::string(userInfo);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        if (!validIpLiteral(host)) return false;
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':') return false;
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (!consistsOf(host, "")) return false;
        authority.remove_prefix(colon == std::string_view::npos ? authority.size() : colon);
    }
    if (!authority.empty()) {  // ":" and the port
        const std::string_view port = authority.substr(1);
        for (char c : port) {
            if (!isDigit(c)) return false;
        }
        url.port = std::string(port);
    }
    url.host = std::string(host);
    return true;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Url url;

    // A scheme is letters, digits, "+", "-" and "." before the first ":" that comes ahead of any
    // "/", "?" or "#"; otherwise the text is a relative reference.
    if (const auto colon = text.find(':'); colon != std::string_view::npos && colon < text.find_first_of("/?#")) {
        if (!validScheme(text.substr(0, colon))) return std::nullopt;
        url.scheme = std::string(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto end = text.find_first_of("/?#");
        if (!parseAuthority(text.substr(0, end), url)) return std::nullopt;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (!consistsOf(fragment, ":@/?")) return std::nullopt;
        url.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        const std::string_view query = text.substr(question + 1);
        if (!consistsOf(query, ":@/?")) return std::nullopt;
        url.query = std::string(query);
        text = text.substr(0, question);
    }
    if (!consistsOf(text, ":@/")) return std::nullopt;
    url.path = std::string(text);
    return url;
}

std::string Url::text() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (host) {
        out += "//";
        if (userInfo) out += *userInfo + "@";
        out += *host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string percentEncoded(std::string_view text, std::string_view alsoKept) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (byte < 0x80 && alsoKept.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace norvale::contracts
