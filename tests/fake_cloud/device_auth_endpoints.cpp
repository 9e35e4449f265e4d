#include "device_auth_endpoints.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>

#include "device_proof_verifier.hpp"
#include "norvale/contracts/device_proof_labels.hpp"

namespace norvale::fake_cloud {

struct DeviceAuthEndpoints::State {
    mutable std::mutex mutex;
    std::set<std::string> codes;
    std::set<std::string> emails;
    Lifetimes lifetimes;
    std::map<std::string, Device> devices;
    int issued = 0;         // numbers the tokens
    int deviceNumbers = 0;  // numbers the device ids
    int enrollments = 0;
    int refreshes = 0;
};

namespace {

using Json = nlohmann::json;

Behaviour error(long status, std::string_view code) {
    return Behaviour::json(status, Json{{"error", code}}.dump());
}

std::string_view trimmedBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// What the device signs with each refresh: the label, the lower-cased id and the token, trimmed.
std::string proofMessage(std::string_view deviceId, std::string_view refreshToken) {
    std::string id(trimmedBlanks(deviceId));
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::string(contracts::deviceProofLabel) + "\n" + id + "\n" + std::string(trimmedBlanks(refreshToken));
}

std::optional<std::string> textMember(const Json& document, const char* key) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// New tokens for `device`, with the lifetimes the service states.
Json tokenAnswer(DeviceAuthEndpoints::State& state, DeviceAuthEndpoints::Device& device, bool withDeviceId) {
    const int n = ++state.issued;
    device.accessToken = "access-" + std::to_string(n);
    device.refreshToken = "refresh-" + std::to_string(n);
    Json answer = Json::object();
    if (withDeviceId) answer["device_id"] = device.deviceId;
    answer["access_token"] = device.accessToken;
    if (state.lifetimes.accessSeconds) answer["access_token_expires_in_seconds"] = *state.lifetimes.accessSeconds;
    answer["refresh_token"] = device.refreshToken;
    if (state.lifetimes.refreshSeconds) answer["refresh_token_expires_in_seconds"] = *state.lifetimes.refreshSeconds;
    return answer;
}

}  // namespace

DeviceAuthEndpoints::DeviceAuthEndpoints(FakeCloudService& cloud)
    : cloud_(cloud), state_(std::make_shared<State>()) {
    cloud.route("POST", enrollEndpoint, [&cloud, state = state_](const RecordedRequest& request) {
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return error(400, "invalid_body");
        const auto code = textMember(body, "enrollment_code");
        const auto email = textMember(body, "account_email");
        const auto publicKey = textMember(body, "public_key_pem");
        if (!publicKey || code.has_value() == email.has_value()) return error(400, "invalid_body");
        std::string accessToken;
        Json answer;
        {
            std::lock_guard lock(state->mutex);
            const bool known = code ? state->codes.contains(*code) : state->emails.contains(*email);
            if (!known) return error(403, "enrollment_refused");
            Device device{.publicKeyPem = *publicKey};
            do {
                device.deviceId = "device-" + std::to_string(++state->deviceNumbers);
            } while (state->devices.contains(device.deviceId));
            answer = tokenAnswer(*state, device, true);
            accessToken = device.accessToken;
            state->devices[device.deviceId] = device;
            ++state->enrollments;
        }
        cloud.acceptToken(accessToken);
        return Behaviour::json(200, answer.dump());
    });

    cloud.route("POST", tokenEndpoint, [&cloud, state = state_](const RecordedRequest& request) {
        const Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) return error(400, "invalid_body");
        const auto deviceId = textMember(body, "device_id");
        const auto refreshToken = textMember(body, "refresh_token");
        if (!deviceId || !refreshToken) return error(400, "invalid_body");
        std::string oldAccess;
        std::string newAccess;
        Json answer;
        {
            std::lock_guard lock(state->mutex);
            const auto found = state->devices.find(*deviceId);
            if (found == state->devices.end()) return error(401, "unknown_device");
            Device& device = found->second;
            if (*refreshToken != device.refreshToken) return error(401, "invalid_refresh_token");
            if (!device.publicKeyPem.empty()) {
                const auto proof = textMember(body, "proof_signature");
                if (!proof || !deviceSignatureIsValid(device.publicKeyPem, proofMessage(*deviceId, *refreshToken), *proof)) {
                    return error(401, "invalid_proof");
                }
            }
            oldAccess = device.accessToken;
            answer = tokenAnswer(*state, device, false);
            newAccess = device.accessToken;
            ++state->refreshes;
        }
        cloud.revokeToken(oldAccess);
        cloud.acceptToken(newAccess);
        return Behaviour::json(200, answer.dump());
    });
}

void DeviceAuthEndpoints::acceptEnrollmentCode(std::string code) {
    std::lock_guard lock(state_->mutex);
    state_->codes.insert(std::move(code));
}

void DeviceAuthEndpoints::acceptAccountEmail(std::string email) {
    std::lock_guard lock(state_->mutex);
    state_->emails.insert(std::move(email));
}

void DeviceAuthEndpoints::setLifetimes(Lifetimes lifetimes) {
    std::lock_guard lock(state_->mutex);
    state_->lifetimes = lifetimes;
}

void DeviceAuthEndpoints::addDevice(Device device) {
    const std::string access = device.accessToken;
    {
        std::lock_guard lock(state_->mutex);
        state_->devices[device.deviceId] = std::move(device);
    }
    cloud_.acceptToken(access);
}

std::optional<DeviceAuthEndpoints::Device> DeviceAuthEndpoints::device(const std::string& deviceId) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->devices.find(deviceId);
    if (found == state_->devices.end()) return std::nullopt;
    return found->second;
}

int DeviceAuthEndpoints::enrollments() const {
    std::lock_guard lock(state_->mutex);
    return state_->enrollments;
}

int DeviceAuthEndpoints::refreshes() const {
    std::lock_guard lock(state_->mutex);
    return state_->refreshes;
}

}  // namespace norvale::fake_cloud
