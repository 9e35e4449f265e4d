#include "norvale/contracts/api_version.hpp"

#include "norvale/contracts/url.hpp"

#include <algorithm>
#include <climits>

namespace norvale::contracts {

namespace {

// The path of a URL as sent: percent-encoded when the URL splits into its components; otherwise
// the decoded text between the authority and the query, the best that can be said of it.
std::string requestPath(const std::optional<std::string>& url) {
    if (!url) return {};
    if (const auto parsed = Url::parse(*url)) return parsed->path;
    std::string_view rest = *url;
    if (const auto authority = rest.find("://"); authority != std::string_view::npos) {
        rest.remove_prefix(authority + 3);
        const auto slash = rest.find('/');
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    return percentDecoded(rest.substr(0, rest.find_first_of("?#")));
}

int statusCode(long status) { return static_cast<int>(std::clamp<long>(status, INT_MIN, INT_MAX)); }

}  // namespace

void NorvaleApiVersion::pin(norvale::platform::HttpRequest& request) {
    std::erase_if(request.headers,
                  [](const norvale::platform::HttpHeader& h) { return norvale::platform::sameHeaderName(h.name, headerName); });
    request.headers.push_back({std::string(headerName), std::string(pinned)});
}

ApiVersionMismatchGate& ApiVersionMismatchGate::shared() {
    // Never destroyed, so clients still running while the process exits never meet a dead gate.
    static ApiVersionMismatchGate* const gate = new ApiVersionMismatchGate();
    return *gate;
}

std::optional<ApiVersionMismatch> ApiVersionMismatchGate::check(const SentRequest& request,
                                                                const norvale::platform::HttpResponse& response) {
    std::optional<std::string> served = response.header(NorvaleApiVersion::headerName);
    if (served && *served == NorvaleApiVersion::pinned) return std::nullopt;
    {
        std::lock_guard guard(lock_);
        if (reported_.contains(served) || reported_.size() >= maxRememberedValues) return std::nullopt;
        reported_.insert(served);
    }
    return ApiVersionMismatch{
        .requested = std::string(NorvaleApiVersion::pinned),
        .served = std::move(served),
        .method = request.method && !request.method->empty() ? *request.method : std::string("GET"),
        .path = requestPath(request.url),
        .status = statusCode(response.status),
    };
}

}  // namespace norvale::contracts
