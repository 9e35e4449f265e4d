#pragma once

#include "norvale/platform/http_client.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norvale::contracts {

// The version of the service API this build speaks, carried in a header of every request and
// every answer.
struct NorvaleApiVersion {
    static constexpr std::string_view pinned = "2026-10-30";
    static constexpr std::string_view headerName = "Api-Version";

    // Sets the request's "Api-Version" header to the pinned version, replacing every value it had
    // under any letter case of the name.
    static void pin(norvale::platform::HttpRequest& request);
};

// An answer whose API version differs from the pinned one.
struct ApiVersionMismatch {
    std::string requested;              // always the pinned version
    std::optional<std::string> served;  // the answer's header value; absent when it had none
    std::string method;                 // "GET" when the request named none
    std::string path;                   // the request URL's percent-encoded path; empty without a URL
    int status = 0;                     // the answer's HTTP status

    bool operator==(const ApiVersionMismatch&) const = default;
};

// Reports each served API version that differs from the pinned one once per process, so a service
// that keeps answering with another version gives one report, not one per request. At most
// `maxRememberedValues` distinct values are remembered and reported; later new values are not,
// so a service that sends a fresh value on every answer cannot grow memory or the log without end.
class ApiVersionMismatchGate {
public:
    static constexpr std::size_t maxRememberedValues = 32;

    // What the gate needs of the request as it was sent.
    struct SentRequest {
        std::optional<std::string> method;  // absent or empty counts as "GET"
        std::optional<std::string> url;     // absent gives an empty path
    };

    // The one gate of the process: created on first use, never destroyed.
    static ApiVersionMismatchGate& shared();

    ApiVersionMismatchGate() = default;
    ApiVersionMismatchGate(const ApiVersionMismatchGate&) = delete;
    ApiVersionMismatchGate& operator=(const ApiVersionMismatchGate&) = delete;

    // The mismatch record when `response` is the first answer of its served value (an absent
    // header being a value of its own) to differ from the pinned version; none otherwise. Safe to
    // call from any number of threads: of two answers bringing one new value, exactly one reports.
    std::optional<ApiVersionMismatch> check(const SentRequest& request, const norvale::platform::HttpResponse& response);

private:
    std::mutex lock_;
    std::set<std::optional<std::string>> reported_;
};

}  // namespace norvale::contracts
