#include "observation_endpoints.hpp"

namespace norvale::fake_cloud {

ObservationEndpoints::ObservationEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(pattern), [state = state_](const RecordedRequest& request) {
        Upload upload;
        upload.deviceId = deviceSegment(request.endpoint);
        upload.body = jsonBodyOf(request.body);

        const bool wellFormed =
            upload.body.is_object() && upload.body.contains("observations") && upload.body["observations"].is_array();
        const auto count = wellFormed ? upload.body["observations"].size() : 0;
        {
            std::lock_guard lock(state->mutex);
            state->uploads.push_back(std::move(upload));
        }
        if (!wellFormed) return Behaviour::json(400, R"({"error":"invalid_batch"})");
        return Behaviour::json(200, nlohmann::json{{"received", count}, {"upserted", count}}.dump());
    });
}

std::vector<ObservationEndpoints::Upload> ObservationEndpoints::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

}  // namespace norvale::fake_cloud
