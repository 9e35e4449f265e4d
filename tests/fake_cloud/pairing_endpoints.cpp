#include "pairing_endpoints.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <mutex>

#include "device_proof_verifier.hpp"
#include "norvale/contracts/device_proof_labels.hpp"

namespace norvale::fake_cloud {

struct PairingEndpoints::State {
    mutable std::mutex mutex;
    std::vector<std::string> codes;
    std::deque<Status> statuses;
    std::vector<Claim> claims;
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    int answers = 0;
    DeviceAuthEndpoints* devices = nullptr;  // where an approved device renews its tokens
    DeviceAuthEndpoints::Lifetimes lifetimes;
};

namespace {

using Json = nlohmann::json;

Behaviour pairingError(long status, std::string_view code) {
    return Behaviour::json(status, Json{{"error", code}}.dump());
}

std::optional<std::string> stringMember(const Json& document, const char* key) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The next scripted status for `claim`, as the service answers it; `approved` is set when an
// approval issues the device its credentials.
Json nextStatus(PairingEndpoints::State& state, PairingEndpoints::Claim& claim, bool& approved) {
    ++state.answers;
    PairingEndpoints::Status next{"pending"};
    if (!state.statuses.empty()) {
        next = state.statuses.front();
        state.statuses.pop_front();
    }
    Json answer{{"status", next.status}};
    if (next.withCredentials) {
        const std::string n = std::to_string(state.answers);
        if (claim.deviceId.empty()) claim.deviceId = "paired-device-" + std::to_string(state.claims.size());
        claim.accessToken = "pair-access-" + n;
        claim.refreshToken = "pair-refresh-" + n;
        approved = true;
        const DeviceAuthEndpoints::Lifetimes& lifetimes = state.lifetimes;
        answer["device_id"] = claim.deviceId;
        answer["access_token"] = claim.accessToken;
        if (lifetimes.accessSeconds) answer["access_token_expires_in_seconds"] = *lifetimes.accessSeconds;
        answer["refresh_token"] = claim.refreshToken;
        if (lifetimes.refreshSeconds) answer["refresh_token_expires_in_seconds"] = *lifetimes.refreshSeconds;
        answer["child_id"] = "child-1";
    } else if (next.status == "paired" && !claim.deviceId.empty()) {
        answer["device_id"] = claim.deviceId;
    }
    return answer;
}

Behaviour answerStatus(FakeCloudService& cloud, PairingEndpoints::State& state, PairingEndpoints::Claim& claim,
                       std::unique_lock<std::mutex>& lock) {
    bool approved = false;
    const Json answer = nextStatus(state, claim, approved);
    const PairingEndpoints::Claim issued = claim;
    DeviceAuthEndpoints* const devices = state.devices;
    lock.unlock();
    if (approved && devices != nullptr) {
        devices->addDevice({.deviceId = issued.deviceId,
                            .accessToken = issued.accessToken,
                            .refreshToken = issued.refreshToken,
                            .publicKeyPem = issued.publicKeyPem});
    } else if (approved) {
        cloud.acceptToken(issued.accessToken);
    }
    return Behaviour::json(200, answer.dump());
}

}  // namespace

PairingEndpoints::PairingEndpoints(FakeCloudService& cloud, DeviceAuthEndpoints* devices)
    : state_(std::make_shared<State>()) {
    state_->devices = devices;
    cloud.route("POST", claimEndpoint, [state = state_](const RecordedRequest& request) {
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return pairingError(400, "invalid_body");
        const auto code = stringMember(body, "pairing_code");
        const auto publicKey = stringMember(body, "public_key_pem");
        const auto deviceName = stringMember(body, "device_name");
        if (!code || !publicKey || !deviceName) return pairingError(400, "invalid_body");
        std::lock_guard lock(state->mutex);
        if (std::find(state->codes.begin(), state->codes.end(), *code) == state->codes.end()) {
            return pairingError(404, "unknown_code");
        }
        Claim claim{.claimToken = "claim-" + std::to_string(state->claims.size() + 1),
                    .pairingCode = *code, .deviceName = *deviceName, .publicKeyPem = *publicKey};
        state->claims.push_back(claim);
        return Behaviour::json(200, Json{{"claim_token", claim.claimToken}, {"status", "pending"}}.dump());
    });

    cloud.route("GET", statusEndpoint, [&cloud, state = state_](const RecordedRequest& request) {
        // "v1/device-auth/pair/<token>/status"
        const std::string prefix = "v1/device-auth/pair/";
        const std::string& endpoint = request.endpoint;
        const std::string token = endpoint.substr(prefix.size(), endpoint.size() - prefix.size() - 7);
        std::unique_lock lock(state->mutex);
        for (auto& claim : state->claims) {
            if (claim.claimToken == token) return answerStatus(cloud, *state, claim, lock);
        }
        return pairingError(404, "not_found");
    });

    cloud.route("POST", checkEndpoint, [&cloud, state = state_](const RecordedRequest& request) {
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return pairingError(400, "invalid_body");
        const auto publicKey = stringMember(body, "public_key_pem");
        const auto signature = stringMember(body, "signature");
        const auto signedAt = body.find("signed_at");
        if (!publicKey || !signature || signedAt == body.end() || !signedAt->is_number_integer()) {
            return pairingError(400, "invalid_body");
        }
        const auto seconds = signedAt->get<std::int64_t>();
        const std::string message = std::string(contracts::pairingCheckLabel) + "\n" + std::to_string(seconds);
        std::unique_lock lock(state->mutex);
        Claim* found = nullptr;
        for (auto& claim : state->claims) {
            if (claim.publicKeyPem == *publicKey) found = &claim;  // the latest claim of the key
        }
        if (found == nullptr) return pairingError(404, "claim_not_found");
        if (!deviceSignatureIsValid(*publicKey, message, *signature)) return pairingError(401, "invalid_signature");
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(state->clock().time_since_epoch()).count();
        if (seconds > now + signedAtTolerance.count() || seconds < now - signedAtTolerance.count()) {
            return pairingError(401, "stale_signature");
        }
        return answerStatus(cloud, *state, *found, lock);
    });
}

void PairingEndpoints::acceptCode(std::string code) {
    std::lock_guard lock(state_->mutex);
    state_->codes.push_back(std::move(code));
}

void PairingEndpoints::scriptStatuses(std::vector<Status> statuses) {
    std::lock_guard lock(state_->mutex);
    for (auto& status : statuses) state_->statuses.push_back(std::move(status));
}

void PairingEndpoints::setLifetimes(DeviceAuthEndpoints::Lifetimes lifetimes) {
    std::lock_guard lock(state_->mutex);
    state_->lifetimes = lifetimes;
}

void PairingEndpoints::setClock(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(state_->mutex);
    state_->clock = std::move(clock);
}

std::vector<PairingEndpoints::Claim> PairingEndpoints::claims() const {
    std::lock_guard lock(state_->mutex);
    return state_->claims;
}

int PairingEndpoints::statusAnswers() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
}

}  // namespace norvale::fake_cloud
