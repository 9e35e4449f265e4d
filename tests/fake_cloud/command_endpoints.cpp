#include "command_endpoints.hpp"

#include <algorithm>
#include <charconv>

#include "norvale/contracts/url.hpp"

namespace norvale::fake_cloud {
namespace {

// The segments of "v1/devices/<id>/commands[/<commandId>/ack]".
std::vector<std::string_view> segments(std::string_view endpoint) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        const auto slash = endpoint.find('/', at);
        parts.push_back(endpoint.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (slash == std::string_view::npos) return parts;
        at = slash + 1;
    }
}

// The value of `name` in the request target's query, as sent; none when absent.
std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return std::string(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<int> limitOf(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 100) return std::nullopt;
    return value;
}

}  // namespace

std::string CommandEndpoints::decodedSegment(std::string_view segment) {
    return norvale::contracts::percentDecoded(segment);
}

CommandEndpoints::CommandEndpoints(FakeCloudService& service) {
    service.route("GET", std::string(listPattern), [state = state_](const RecordedRequest& request) {
        Fetch fetch;
        fetch.deviceId = std::string(segments(request.endpoint).at(2));
        const auto limit = queryValue(request.target, "limit");
        fetch.limit = limit.value_or("");

        std::lock_guard lock(state->mutex);
        Behaviour answer;
        if (auto scripted = takeScripted(state->scriptedFetches)) {
            answer = std::move(*scripted);
        } else if (const auto count = limit ? limitOf(*limit) : std::nullopt) {
            nlohmann::json commands = nlohmann::json::array();
            for (std::size_t i = 0; i < state->queue.size() && i < static_cast<std::size_t>(*count); ++i) {
                commands.push_back(state->queue[i]);
            }
            answer = Behaviour::json(200, nlohmann::json{{"commands", std::move(commands)}}.dump());
        } else {
            answer = Behaviour::json(400, R"({"error":"invalid_limit"})");
        }
        fetch.status = answer.kind == Behaviour::Kind::answer ? answer.status : 0;
        state->fetches.push_back(std::move(fetch));
        return answer;
    });

    service.route("POST", std::string(ackPattern), [state = state_](const RecordedRequest& request) {
        const auto parts = segments(request.endpoint);
        Ack ack;
        ack.deviceId = std::string(parts.at(2));
        ack.rawCommandId = std::string(parts.at(4));
        ack.commandId = decodedSegment(ack.rawCommandId);
        ack.body = jsonBodyOf(request.body);

        std::lock_guard lock(state->mutex);
        const auto queued = std::ranges::find_if(state->queue, [&](const nlohmann::json& command) {
            return command.is_object() && command.contains("command_id") && command["command_id"] == ack.commandId;
        });
        const bool known = queued != state->queue.end();
        Behaviour answer = Behaviour::json(known ? 204 : 404, known ? "" : R"({"error":"unknown_command"})");
        if (auto scripted = takeScripted(state->scriptedAcks)) answer = std::move(*scripted);
        // Only an acknowledgement the service answered with success takes the command off.
        const bool accepted = answer.kind == Behaviour::Kind::answer && answer.status >= 200 && answer.status <= 299;
        if (known && accepted) state->queue.erase(queued);
        ack.status = answer.kind == Behaviour::Kind::answer ? answer.status : 0;
        state->acks.push_back(std::move(ack));
        return answer;
    });
}

void CommandEndpoints::enqueue(nlohmann::json command) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(command));
}

bool CommandEndpoints::pending() const {
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty();
}

std::vector<nlohmann::json> CommandEndpoints::queued() const {
    std::lock_guard lock(state_->mutex);
    return {state_->queue.begin(), state_->queue.end()};
}

void CommandEndpoints::answerNextFetch(std::optional<Behaviour> behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->scriptedFetches.push_back(std::move(behaviour));
}

void CommandEndpoints::answerNextAck(std::optional<Behaviour> behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->scriptedAcks.push_back(std::move(behaviour));
}

std::vector<CommandEndpoints::Fetch> CommandEndpoints::fetches() const {
    std::lock_guard lock(state_->mutex);
    return state_->fetches;
}

std::vector<CommandEndpoints::Ack> CommandEndpoints::acks() const {
    std::lock_guard lock(state_->mutex);
    return state_->acks;
}

}  // namespace norvale::fake_cloud
