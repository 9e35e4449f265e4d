#include "vantor_event_endpoints.hpp"

namespace norvale::fake_cloud {

VantorEventEndpoints::VantorEventEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(pattern), [state = state_](const RecordedRequest& request) {
        Batch batch;
        batch.deviceId = deviceSegment(request.endpoint);
        batch.body = jsonBodyOf(request.body);

        std::lock_guard lock(state->mutex);
        std::optional<Behaviour> scripted = takeScripted(state->scripted);
        const bool wellFormed = batch.body.is_object() && batch.body.contains("events") && batch.body["events"].is_array();
        long accepted = 0;
        long duplicates = 0;
        if (wellFormed) {
            for (const auto& event : batch.body["events"]) {
                const auto id = event.is_object() && event.contains("event_id") && event["event_id"].is_string()
                                    ? event["event_id"].get<std::string>()
                                    : std::string();
                if (state->seenIds.insert(id).second) {
                    ++accepted;
                } else {
                    ++duplicates;
                }
            }
        }
        Behaviour answer;
        if (scripted) {
            answer = std::move(*scripted);
        } else if (!wellFormed) {
            answer = Behaviour::json(400, R"({"error":"invalid_batch"})");
        } else {
            answer = Behaviour::json(200, nlohmann::json{{"accepted", accepted}, {"duplicates", duplicates}}.dump());
        }
        batch.status = answer.status;
        batch.answeredWith = answer.body;
        state->batches.push_back(std::move(batch));
        return answer;
    });
}

void VantorEventEndpoints::answerNext(std::optional<Behaviour> behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->scripted.push_back(std::move(behaviour));
}

std::vector<VantorEventEndpoints::Batch> VantorEventEndpoints::batches() const {
    std::lock_guard lock(state_->mutex);
    return state_->batches;
}

}  // namespace norvale::fake_cloud
