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

// One request. Redirects are never followed: a redirect answer is returned as it is.
struct HttpRequest {
    std::string url;
    // An HTTP token ("GET", "POST", "PUT"...).
    std::string method = "GET";
    // Sent as the request's body when present; the caller names its type with a "Content-Type" header.
    std::optional<std::string> body;
    std::vector<HttpHeader> headers;
    // Bounds the whole transfer, connection included.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // At most this many bytes of the answer's body are kept; the rest is read and dropped, or, when
    // `failOnLongerBody` is set, the request fails with "body_too_large" so no caller ever reads a
    // shortened document as if it were whole.
    std::size_t maxBodyBytes = 1024 * 1024;
    bool failOnLongerBody = false;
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

// Why no HTTP answer arrived. Codes: "invalid_url" (not an http or https address), "invalid_method",
// "invalid_header" (a name or value that would break the request's framing), "connect_failed" (no
// connection was made), "timed_out", "connection_lost" (the connection ended with no answer or part
// of one), "not_http" (the peer answered with something that is not HTTP), "cancelled",
// "headers_too_large", "body_too_large", "transfer_failed" (anything else, also when the answer could
// not be kept, as for want of memory).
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
    // Performs `request` with its method and body and returns the answer, or why none arrived. A stop
    // request on `stop` abandons the transfer with "cancelled".
    virtual std::expected<HttpResponse, HttpError> send(const HttpRequest& request, std::stop_token stop = {}) = 0;

    // Performs `request` as a GET without a body, whatever its method and body say.
    std::expected<HttpResponse, HttpError> get(HttpRequest request, std::stop_token stop = {}) {
        request.method = "GET";
        request.body.reset();
        return send(request, std::move(stop));
    }
};

}  // namespace norvale::platform
