#include "children_endpoints.hpp"

namespace norvale::fake_cloud {

ChildrenEndpoints::ChildrenEndpoints(FakeCloudService& service) {
    service.route("POST", std::string(pattern), [state = state_](const RecordedRequest& request) {
        Binding binding;
        binding.deviceId = deviceSegment(request.endpoint);
        binding.body = jsonBodyOf(request.body);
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
