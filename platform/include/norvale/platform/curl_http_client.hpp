#pragma once

#include "norvale/platform/http_client.hpp"

namespace norvale::platform {

// HTTP and HTTPS through libcurl: no redirects followed, no other protocols, one easy handle per
// request so concurrent calls share nothing. libcurl is loaded and initialised on the first request.
class CurlHttpClient final : public HttpClient {
public:
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request, std::stop_token stop = {}) override;
};

}  // namespace norvale::platform
