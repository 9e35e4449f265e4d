#pragma once
// The fake service's policy: GET "v1/devices/{id}/sync-check" and GET "v1/devices/{id}/policy".
// It holds one revision and the bundle a test sets; either answer says "policy_changed" when the
// device's known revision (the query's "known_policy_revision" or "known_revision") differs from
// it. The policy answer carries "device_id", "policy_revision", "policy_hash",
// "policy_updated_at", "policy_bundle" and "request_decisions". Every query is recorded. A test
// edits an answer before it goes out (a member dropped or of another type), or scripts a whole
// other answer with FakeCloudService::script, which comes before these routes.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class PolicyEndpoints {
public:
    static constexpr std::string_view syncCheckPattern = "v1/devices/{id}/sync-check";
    static constexpr std::string_view policyPattern = "v1/devices/{id}/policy";

    struct Query {
        std::string endpoint;                       // "v1/devices/<id as sent>/sync-check" or ".../policy"
        std::map<std::string, std::string> values;  // each name=value of the query, as sent
    };

    // What the service holds for the device.
    struct Policy {
        std::int64_t revision = 0;
        nlohmann::json bundle = nlohmann::json::object();
        std::string hash = "sha256:0";
        std::string updatedAt = "2026-12-01T08:00:00Z";
        nlohmann::json requestDecisions = nlohmann::json::array();
        std::optional<std::string> deviceId{};  // the answers' "device_id"; the path's id when none
        bool commandsPending = false;
    };

    // Adds both routes to `service`; they keep working after this object goes.
    explicit PolicyEndpoints(FakeCloudService& service);

    void setPolicy(Policy policy);
    Policy policy() const;
    // Runs on each answer of that kind before it is sent.
    void editSyncCheckAnswer(std::function<void(nlohmann::json&)> edit);
    void editPolicyAnswer(std::function<void(nlohmann::json&)> edit);

    std::vector<Query> queries() const;

private:
    struct State {
        mutable std::mutex mutex;
        Policy policy;
        std::function<void(nlohmann::json&)> editSyncCheck;
        std::function<void(nlohmann::json&)> editPolicy;
        std::vector<Query> queries;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
