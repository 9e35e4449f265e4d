#include "time_request_endpoints.hpp"

namespace norvale::fake_cloud {

TimeRequestEndpoints::TimeRequestEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(pattern), [state = state_](const RecordedRequest& request) {
        Filed filed;
        filed.deviceId = deviceSegment(request.endpoint);
        filed.body = jsonBodyOf(request.body);

        std::lock_guard lock(state->mutex);
        if (!state->scripted.empty()) {
            Behaviour answer = std::move(state->scripted.front());
            state->scripted.pop_front();
            state->requests.push_back(std::move(filed));
            return answer;
        }
        filed.filedAs = "request-" + std::to_string(++state->filed);
        const std::string answer = nlohmann::json{{"id", *filed.filedAs}}.dump();
        state->requests.push_back(std::move(filed));
        return Behaviour::json(201, answer);
    });
}

void TimeRequestEndpoints::answerNext(Behaviour behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->scripted.push_back(std::move(behaviour));
}

std::vector<TimeRequestEndpoints::Filed> TimeRequestEndpoints::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace norvale::fake_cloud
