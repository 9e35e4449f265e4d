#pragma once
// The fake service's inbox of children's requests: POST "v1/devices/{id}/requests". It records every
// body that reaches it and answers 201 {"id": "request-<n>"}, n counting the requests it filed from 1.
// A test can put in the answer to each next request instead; the body is recorded all the same.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class TimeRequestEndpoints {
public:
    static constexpr std::string_view pattern = "v1/devices/{id}/requests";

    struct Filed {
        std::string deviceId;                 // the path's segment, as sent (percent-encoded)
        nlohmann::json body;                  // null when the body is no JSON
        std::optional<std::string> filedAs;   // the id it was filed under; none for a scripted answer
    };

    // Adds the route to `service`; the route keeps working (and recording) after this object goes.
    explicit TimeRequestEndpoints(FakeCloudService& service);

    // The next request not yet answered gets `behaviour` instead of being filed.
    void answerNext(Behaviour behaviour);

    std::vector<Filed> requests() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<Behaviour> scripted;
        std::int64_t filed = 0;
        std::vector<Filed> requests;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
