#include "web_observation_endpoints.hpp"

namespace norvale::fake_cloud {
WebObservationEndpoints::WebObservationEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(pattern), [state = state_](const RecordedRequest& request) {
        Upload upload{.deviceId = deviceSegment(request.endpoint),
                      .body = jsonBodyOf(request.body)};

        const bool wellFormed = upload.body.is_object() && upload.body.contains("visits") &&
                                upload.body["visits"].is_array() && upload.body.contains("child_platform_id") &&
                                upload.body["child_platform_id"].is_string();
        const auto count = wellFormed ? upload.body["visits"].size() : 0;
        {
            std::lock_guard lock(state->mutex);
            state->uploads.push_back(std::move(upload));
        }
        if (!wellFormed) return Behaviour::json(400, R"({"error":"invalid_batch"})");
        return Behaviour::json(200,
                               nlohmann::json{{"accepted", true}, {"received", count}, {"upserted", count}}.dump());
    });
}

std::vector<WebObservationEndpoints::Upload> WebObservationEndpoints::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

std::vector<std::string> WebObservationEndpoints::hostsOf(std::string_view child) const {
    std::vector<std::string> hosts;
    for (const auto& upload : uploads()) {
        const auto& body = upload.body;
        if (!body.is_object() || !body.contains("child_platform_id") || body["child_platform_id"] != nlohmann::json(std::string(child)) ||
            !body.contains("visits") || !body["visits"].is_array()) {
            continue;
        }
        for (const auto& visit : upload.body["visits"]) {
            if (visit.is_object() && visit.contains("host") && visit["host"].is_string()) {
                hosts.push_back(visit["host"].get<std::string>());
            }
        }
    }
    return hosts;
}

}  // namespace norvale::fake_cloud
