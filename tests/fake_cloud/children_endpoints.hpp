#pragma once
// The fake service's children binding: POST "v1/devices/{id}/children". It records every body that
// reaches it and answers 204, or the status a test set with answerWith.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class ChildrenEndpoints {
public:
    static constexpr std::string_view pattern = "v1/devices/{id}/children";

    struct Binding {
        std::string deviceId;  // the path's segment, as sent (percent-encoded)
        nlohmann::json body;   // null when the body is no JSON
    };

    // Adds the route to `service`; the route keeps working (and recording) after this object goes.
    explicit ChildrenEndpoints(FakeCloudService& service);

    // Every later request is answered with `status` and an empty body.
    void answerWith(long status);
    std::vector<Binding> bindings() const;

private:
    struct State {
        mutable std::mutex mutex;
        long status = 204;
        std::vector<Binding> bindings;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
