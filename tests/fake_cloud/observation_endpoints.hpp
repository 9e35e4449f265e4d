#pragma once
// The fake service's unknown-app ingest: POST "v1/devices/{id}/observations". It records every
// body that reaches it and answers {"received": n, "upserted": n} with n the number of items in
// "observations" (400 when the body has no such list). A test scripts another answer with
// FakeCloudService::script, which comes before this route (the service lists the request still).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class ObservationEndpoints {
public:
    static constexpr std::string_view pattern = "v1/devices/{id}/observations";

    struct Upload {
        std::string deviceId;  // the path's segment, as sent (percent-encoded)
        nlohmann::json body;   // null when the body is no JSON
    };

    // Adds the route to `service`; the route keeps working (and recording) after this object goes.
    explicit ObservationEndpoints(FakeCloudService& service);

    std::vector<Upload> uploads() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Upload> uploads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
