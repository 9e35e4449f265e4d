#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// One GET request. Redirects are never followed: a redirect answer is returned as it is.
struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    // Bounds the whole transfer, connection included.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // At most this many bytes of the answer's body are kept; the rest is read and dropped.
    std::size_t maxBodyBytes = 1024 * 1024;
    // An answer whose header lines (status lines and interim answers included) add up to more bytes,
    // or that has more headers, fails the request with "headers_too_large".
    std::size_t maxHeaderBytes = 64 * 1024;
    std::size_t maxHeaderCount = 200;
};

// An HTTP answer of any status, redirects and server errors included.
struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // in the order received
    std::string body;
    bool bodyTruncated = false;  // the body was longer than the request's maxBodyBytes

    // The value of the first header named `name`, compared without regard to ASCII letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// Why no HTTP answer arrived. Codes: "invalid_url", "invalid_header" (a name or value that would
// break the request's framing), "connect_failed", "timed_out", "cancelled", "headers_too_large",
// "transfer_failed" (also when the answer could not be kept, as for want of memory).
struct HttpError {
    std::string code;
    std::string message;
};

// True when the two header names are equal without regard to ASCII letter case.
bool sameHeaderName(std::string_view a, std::string_view b);

// Carries HTTP requests. Safe to call from several threads at once.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Performs `request` as a GET and returns the answer, or why none arrived. A stop request on
    // `stop` abandons the transfer with "cancelled".
    virtual std::expected<HttpResponse, HttpError> get(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

}  // namespace norvale::platform
