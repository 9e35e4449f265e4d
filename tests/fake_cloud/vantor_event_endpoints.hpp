#pragma once
// The fake service's timeline ingest: POST "v1/devices/{id}/vantor-events". It records every batch
// that reaches it and answers {"accepted": n, "duplicates": d}, where an event id it has received
// before (whatever it answered then) counts as a duplicate. A test can put in the answer to each
// next request; the batch is recorded all the same.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class VantorEventEndpoints {
public:
    static constexpr std::string_view pattern = "v1/devices/{id}/vantor-events";

    struct Batch {
        std::string deviceId;      // the path's segment, as sent (percent-encoded)
        nlohmann::json body;       // null when the body is no JSON
        std::string answeredWith;  // the answer's body
        long status = 0;           // the answer's status
    };

    // Adds the route to `service`; the route keeps working (and recording) after this object goes.
    explicit VantorEventEndpoints(FakeCloudService& service);

    // The next request not yet answered gets `behaviour`; none: the counting answer (so that a
    // test can script the second request but not the first).
    void answerNext(std::optional<Behaviour> behaviour);

    std::vector<Batch> batches() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<std::optional<Behaviour>> scripted;
        std::set<std::string> seenIds;
        std::vector<Batch> batches;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
