#pragma once
// Test support: an HTTP client that answers every request at once, with status 204 or, while told
// to fail, with a connection failure, and keeps the URL of each request. Safe from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "norvale/platform/http_client.hpp"

namespace norvale::daemon::testing {

class RecordingHttpClient final : public platform::HttpClient {
public:
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request,
                                                                    std::stop_token) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(request.url);
        changed_.notify_all();
        if (failing_) return std::unexpected(platform::HttpError{"connect_failed", "refused"});
        platform::HttpResponse response;
        response.status = 204;
        return response;
    }

    void fail(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }

    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

    // Waits until `count` requests have come, for at most 20 s; false when they did not.
    bool awaitRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return urls_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
    bool failing_ = false;
};

// The codes a beacon URL carries, in order: the path parts that begin with "v-".
inline std::vector<std::string> beaconCodes(const std::string& url) {
    std::vector<std::string> codes;
    std::size_t at = url.find("/nvtix/");
    while (at != std::string::npos && at < url.size()) {
        const auto end = url.find('/', at + 1);
        const std::string part = url.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (part.starts_with("v-")) codes.push_back(part);
        at = end;
    }
    return codes;
}

}  // namespace norvale::daemon::testing
