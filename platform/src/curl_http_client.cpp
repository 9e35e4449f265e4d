#include "norvale/platform/curl_http_client.hpp"

#include "curl_library.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvale::platform {

namespace {

struct EasyDeleter {
    const CurlLibrary* curl = nullptr;
    void operator()(CURL* handle) const { curl->easyCleanup(handle); }
};
struct ListDeleter {
    const CurlLibrary* curl = nullptr;
    void operator()(curl_slist* list) const { curl->slistFreeAll(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks of one transfer fill in.
struct Transfer {
    HttpResponse response;
    std::size_t maxBodyBytes = 0;
    bool failOnLongerBody = false;
    std::size_t maxHeaderBytes = 0;
    std::size_t maxHeaderCount = 0;
    std::size_t headerBytes = 0;  // every header line received, status lines included
    std::size_t headerCount = 0;  // every header received, interim answers' included
    bool headersEnded = false;    // the blank line that ends the last answer's headers arrived
    std::stop_token stop;
    // Why a callback stopped the transfer; reported once libcurl has returned.
    std::optional<HttpError> failure;
};

std::string_view trimmedHeaderValue(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Runs a callback's work where no exception may leave: libcurl's C frames lie between the callback
// and our caller. A failure is kept for after the transfer, and the return value 0 (not the
// length offered) makes libcurl stop.
template <class Work>
size_t guarded(Transfer& transfer, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::exception& error) {
        transfer.failure = HttpError{"transfer_failed", std::string("the answer could not be kept: ") + error.what()};
    } catch (...) {
        transfer.failure = HttpError{"transfer_failed", "the answer could not be kept"};
    }
    return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return guarded(transfer, [&]() -> size_t {
        const size_t length = size * count;
        auto& body = transfer.response.body;
        const size_t room = transfer.maxBodyBytes - std::min(transfer.maxBodyBytes, body.size());
        if (length > room && transfer.failOnLongerBody) {
            transfer.failure = HttpError{"body_too_large", "the answer's body exceeds " +
                                                               std::to_string(transfer.maxBodyBytes) + " bytes"};
            return 0;
        }
        body.append(data, std::min(room, length));
        if (length > room) transfer.response.bodyTruncated = true;
        return length;  // the rest is read and dropped, never kept
    });
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return guarded(transfer, [&]() -> size_t {
        auto& headers = transfer.response.headers;
        const std::string_view line(data, size * count);
        transfer.headerBytes += line.size();
        if (transfer.headerBytes > transfer.maxHeaderBytes) {
            transfer.failure = HttpError{"headers_too_large", "the answer's headers exceed " +
                                                                  std::to_string(transfer.maxHeaderBytes) + " bytes"};
            return 0;
        }
        if (line == "\r\n" || line == "\n") {
            transfer.headersEnded = true;
        } else if (line.starts_with("HTTP/")) {
            transfer.headersEnded = false;
            headers.clear();  // a new answer begins (after an interim 1xx answer, for one)
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            if (++transfer.headerCount > transfer.maxHeaderCount) {
                transfer.failure = HttpError{"headers_too_large", "the answer has more than " +
                                                                      std::to_string(transfer.maxHeaderCount) + " headers"};
                return 0;
            }
            headers.push_back({std::string(line.substr(0, colon)), std::string(trimmedHeaderValue(line.substr(colon + 1)))});
        }
        return line.size();
    });
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;  // non-zero aborts
}

// A line break or NUL in a header would end it early and let its text pose as further headers.
bool isSafeHeader(const HttpHeader& header) {
    constexpr std::string_view breaking("\r\n\0", 3);
    return !header.name.empty() && header.name.find_first_of(": \t") == std::string::npos &&
           header.name.find_first_of(breaking) == std::string::npos &&
           header.value.find_first_of(breaking) == std::string::npos;
}

bool isToken(std::string_view text) {
    constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               symbols.find(c) != std::string_view::npos;
    });
}

// Only http and https addresses are sent; checking the scheme here lets a peer's non-HTTP answer,
// which libcurl also reports as an unsupported protocol, be told apart from a bad address.
bool hasHttpScheme(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return scheme == "http" || scheme == "https";
}

HttpError errorFor(const CurlLibrary& curl, CURLcode code, const char* detail) {
    std::string message = curl.easyStrerror(code);
    if (detail != nullptr && *detail != '\0') message += std::string(": ") + detail;
    switch (code) {
        case CURLE_URL_MALFORMAT:
            return {"invalid_url", message};
        case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked before: the answer was not HTTP
        case CURLE_WEIRD_SERVER_REPLY:
            return {"not_http", message};
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return {"connection_lost", message};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return {"connect_failed", message};
        case CURLE_OPERATION_TIMEDOUT:
            return {"timed_out", message};
        case CURLE_ABORTED_BY_CALLBACK:
            return {"cancelled", "the transfer was stopped"};
        default:
            return {"transfer_failed", message};
    }
}

}  // namespace

std::expected<HttpResponse, HttpError> CurlHttpClient::send(const HttpRequest& request, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(HttpError{"cancelled", "the transfer was stopped"});
    if (!hasHttpScheme(request.url)) {
        return std::unexpected(HttpError{"invalid_url", "only http and https addresses are sent"});
    }
    if (!isToken(request.method)) {
        return std::unexpected(HttpError{"invalid_method", "method \"" + request.method + "\" cannot be sent"});
    }

    const auto library = curlLibrary();
    if (!library) return std::unexpected(HttpError{"transfer_failed", library.error()});
    const CurlLibrary& curl = **library;

    EasyHandle easy(curl.easyInit(), EasyDeleter{&curl});
    if (!easy) return std::unexpected(HttpError{"transfer_failed", "libcurl could not create a transfer"});

    HeaderList headers(nullptr, ListDeleter{&curl});
    for (const auto& header : request.headers) {
        if (!isSafeHeader(header)) {
            return std::unexpected(HttpError{"invalid_header", "header \"" + header.name + "\" cannot be sent as given"});
        }
        const std::string line = header.name + ": " + header.value;
        curl_slist* head = curl.slistAppend(headers.get(), line.c_str());
        if (head == nullptr) return std::unexpected(HttpError{"transfer_failed", "out of memory for headers"});
        if (!headers) headers.reset(head);  // appending keeps the head of a non-empty list
    }
    // Headers libcurl would add of its own accord are switched off unless the caller gave them:
    // requests carry the headers their callers set, and a body is never held back for a
    // "100 Continue" that some servers never send.
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        const bool given = std::ranges::any_of(request.headers, [&](const HttpHeader& h) { return sameHeaderName(h.name, name); });
        if (given) continue;
        const std::string line = std::string(name) + ":";
        curl_slist* head = curl.slistAppend(headers.get(), line.c_str());
        if (head == nullptr) return std::unexpected(HttpError{"transfer_failed", "out of memory for headers"});
        if (!headers) headers.reset(head);
    }

    Transfer transfer;
    transfer.maxBodyBytes = request.maxBodyBytes;
    transfer.failOnLongerBody = request.failOnLongerBody;
    transfer.maxHeaderBytes = request.maxHeaderBytes;
    transfer.maxHeaderCount = request.maxHeaderCount;
    transfer.stop = stop;
    char detail[CURL_ERROR_SIZE] = {};

    CURL* h = easy.get();
    curl.easySetopt(h, CURLOPT_URL, request.url.c_str());
    curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.method == "GET" && !request.body) {
        curl.easySetopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && !request.body) {
        curl.easySetopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (request.body) {
            curl.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl.easySetopt(h, CURLOPT_POSTFIELDS, request.body->data());
        }
        curl.easySetopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl.easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);  // never relaxed: the peer's certificate and name
    curl.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);  // signals would reach other threads' handlers
    // libcurl reads a time-out of 0 as "none": the shortest time-out it takes is one millisecond.
    curl.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request.timeout.count())));
    curl.easySetopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easySetopt(h, CURLOPT_ERRORBUFFER, detail);
    curl.easySetopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl.easySetopt(h, CURLOPT_WRITEDATA, &transfer);
    curl.easySetopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl.easySetopt(h, CURLOPT_HEADERDATA, &transfer);
    curl.easySetopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easySetopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl.easySetopt(h, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = curl.easyPerform(h);
    if (transfer.failure) return std::unexpected(std::move(*transfer.failure));
    if (result != CURLE_OK) return std::unexpected(errorFor(curl, result, detail));
    // libcurl takes a connection closed amid the headers for their end: such an answer is not whole.
    if (!transfer.headersEnded) return std::unexpected(HttpError{"connection_lost", "the connection ended amid the answer's headers"});

    curl.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace norvale::platform
