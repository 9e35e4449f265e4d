#pragma once
// The fake service's web-visit ingest: POST "v1/devices/{id}/web-observations". It records every
// body that reaches it and answers {"accepted": true, "received": n, "upserted": n} with n the
// number of items in "visits" (400 when the body has no such list). A test scripts another answer
// with FakeCloudService::script, which comes before this route (the service lists the request still).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class WebObservationEndpoints {
public:
    static constexpr std::string_view pattern = "v1/devices/{id}/web-observations";

    struct Upload {
        std::string deviceId;  // the path's segment, as sent (percent-encoded)
        nlohmann::json body;   // null when the body is no JSON
    };

    // Adds the route to `service`; the route keeps working (and recording) after this object goes.
    explicit WebObservationEndpoints(FakeCloudService& service);

    std::vector<Upload> uploads() const;
    // The hosts of every upload for `child` ("child_platform_id"), in the order received.
    std::vector<std::string> hostsOf(std::string_view child) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Upload> uploads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
