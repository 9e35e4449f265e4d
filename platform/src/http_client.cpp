#include "norvale/platform/http_client.hpp"

#include <algorithm>

namespace norvale::platform {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool sameHeaderName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (sameHeaderName(h.name, name)) return h.value;
    }
    return std::nullopt;
}

}  // namespace norvale::platform
