#include "policy_endpoints.hpp"

#include <cctype>
#include <utility>

#include "norvale/contracts/url.hpp"

namespace norvale::fake_cloud {
namespace {

std::map<std::string, std::string> queryValues(std::string_view target) {
    std::map<std::string, std::string> values;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return values;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto equals = pair.find('=');
        values[std::string(pair.substr(0, equals))] =
            equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return values;
}

// The device id of "v1/devices/<id>/...", decoded.
std::string deviceIdOf(std::string_view endpoint) {
    return norvale::contracts::percentDecoded(deviceSegment(endpoint));
}

// The known revision as sent; a value that is no number counts as none known.
std::optional<std::int64_t> knownRevision(const std::map<std::string, std::string>& values, const std::string& name) {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    try {
        std::size_t used = 0;
        const auto value = std::stoll(found->second, &used);
        if (used == found->second.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

PolicyEndpoints::PolicyEndpoints(FakeCloudService& service) {
    service.route("GET", std::string(syncCheckPattern), [state = state_](const RecordedRequest& request) {
        auto values = queryValues(request.target);
        const auto known = knownRevision(values, "known_policy_revision");
        nlohmann::json answer;
        std::function<void(nlohmann::json&)> edit;
        {
            std::lock_guard lock(state->mutex);
            state->queries.push_back({request.endpoint, values});
            const Policy& policy = state->policy;
            answer = {{"device_id", policy.deviceId.value_or(deviceIdOf(request.endpoint))},
                      {"policy_revision", policy.revision},
                      {"policy_changed", known != policy.revision},
                      {"commands_pending", policy.commandsPending}};
            edit = state->editSyncCheck;
        }
        if (edit) edit(answer);
        return Behaviour::json(200, answer.dump());
    });
    service.route("GET", std::string(policyPattern), [state = state_](const RecordedRequest& request) {
        auto values = queryValues(request.target);
        const auto known = knownRevision(values, "known_revision");
        nlohmann::json answer;
        std::function<void(nlohmann::json&)> edit;
        {
            std::lock_guard lock(state->mutex);
            state->queries.push_back({request.endpoint, values});
            const Policy& policy = state->policy;
            answer = {{"device_id", policy.deviceId.value_or(deviceIdOf(request.endpoint))},
                      {"policy_revision", policy.revision},
                      {"policy_changed", known != policy.revision},
                      {"policy_hash", policy.hash},
                      {"policy_updated_at", policy.updatedAt},
                      {"policy_bundle", policy.bundle},
                      {"request_decisions", policy.requestDecisions}};
            edit = state->editPolicy;
        }
        if (edit) edit(answer);
        return Behaviour::json(200, answer.dump());
    });
}

void PolicyEndpoints::setPolicy(Policy policy) {
    std::lock_guard lock(state_->mutex);
    state_->policy = std::move(policy);
}

PolicyEndpoints::Policy PolicyEndpoints::policy() const {
    std::lock_guard lock(state_->mutex);
    return state_->policy;
}

void PolicyEndpoints::editSyncCheckAnswer(std::function<void(nlohmann::json&)> edit) {
    std::lock_guard lock(state_->mutex);
    state_->editSyncCheck = std::move(edit);
}

void PolicyEndpoints::editPolicyAnswer(std::function<void(nlohmann::json&)> edit) {
    std::lock_guard lock(state_->mutex);
    state_->editPolicy = std::move(edit);
}

std::vector<PolicyEndpoints::Query> PolicyEndpoints::queries() const {
    std::lock_guard lock(state_->mutex);
    return state_->queries;
}

}  // namespace norvale::fake_cloud
