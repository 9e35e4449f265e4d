#include "guidance_endpoints.hpp"

#include "command_endpoints.hpp"

namespace norvale::fake_cloud {

GuidanceEndpoints::GuidanceEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(ackPattern), [state = state_](const RecordedRequest& request) {
        // "v1/devices/<id>/guidance/<messageId>/ack"
        const std::string_view endpoint = request.endpoint;
        Ack ack;
        ack.deviceId = deviceSegment(endpoint);
        const auto messageStart =
            std::string_view("v1/devices/").size() + ack.deviceId.size() + std::string_view("/guidance/").size();
        ack.messageId = CommandEndpoints::decodedSegment(
            endpoint.substr(messageStart, endpoint.size() - messageStart - std::string_view("/ack").size()));
        ack.body = jsonBodyOf(request.body);

        std::lock_guard lock(state->mutex);
        Behaviour answer = Behaviour::json(204, "");
        if (!state->scripted.empty()) {
            answer = std::move(state->scripted.front());
            state->scripted.pop_front();
        }
        ack.status = answer.kind == Behaviour::Kind::answer ? answer.status : 0;
        state->acks.push_back(std::move(ack));
        return answer;
    });
}

void GuidanceEndpoints::answerNext(Behaviour behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->scripted.push_back(std::move(behaviour));
}

std::vector<GuidanceEndpoints::Ack> GuidanceEndpoints::acks() const {
    std::lock_guard lock(state_->mutex);
    return state_->acks;
}

}  // namespace norvale::fake_cloud
