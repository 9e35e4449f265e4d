#pragma once
// The fake service's side of a child's answers to parent guidance: POST
// "v1/devices/{id}/guidance/{messageId}/ack" records the body and answers 204. A test can put in
// the answer to each next acknowledgement instead; the request is recorded all the same.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class GuidanceEndpoints {
public:
    static constexpr std::string_view ackPattern = "v1/devices/{id}/guidance/{messageId}/ack";

    struct Ack {
        std::string deviceId;   // the path's segment, as sent (percent-encoded)
        std::string messageId;  // decoded
        nlohmann::json body;    // null when the body is no JSON
        long status = 0;        // 0 when the connection was dropped or hung
    };

    // Adds the route to `service`; it keeps working (and recording) after this object goes.
    explicit GuidanceEndpoints(FakeCloudService& service);

    void answerNext(Behaviour behaviour);
    std::vector<Ack> acks() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<Behaviour> scripted;
        std::vector<Ack> acks;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
