#include "children_endpoints.hpp"

namespace norvale::fake_cloud {

ChildrenEndpoints::ChildrenEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(pattern), [state = state_](const RecordedRequest& request) {
        Binding binding;
        // "v1/devices/<id>/children"
        const std::string_view endpoint = request.endpoint;
        const auto idStart = std::string_view("v1/devices/").size();
        binding.deviceId = std::string(endpoint.substr(idStart, endpoint.find('/', idStart) - idStart));
        binding.body = nlohmann::json::parse(request.body, nullptr, false);
        if (binding.body.is_discarded()) binding.body = nullptr;
        std::lock_guard lock(state->mutex);
        state->bindings.push_back(std::move(binding));
        return Behaviour::json(state->status, "");
    });
}

void ChildrenEndpoints::answerWith(long status) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
}

std::vector<ChildrenEndpoints::Binding> ChildrenEndpoints::bindings() const {
    std::lock_guard lock(state_->mutex);
    return state_->bindings;
}

}  // namespace norvale::fake_cloud
