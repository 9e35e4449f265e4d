#include "cloud/events/remote_request_decisions.hpp"

#include <cmath>
#include <limits>

#include "cloud/connection/loose_json_reading.hpp"
#include "norvale/contracts/ascii_text.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;

std::string textOrEmpty(const Json& object, std::string_view key) {
    const std::string* value = LooseJson::text(object, key);
    return value != nullptr ? *value : std::string{};
}

// A number taken as whole minutes, its fraction dropped; anything else (a numeric text included)
// is no minutes at all, as the service never sends minutes as text.
std::int64_t minutesOf(const Json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(number > largest ? largest : number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double number = std::trunc(value->get<double>());
        // A value past what 64 bits hold would be undefined to convert; it is clamped instead.
        if (!std::isfinite(number)) return 0;
        if (number <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
        if (number >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(number);
    }
    return 0;
}


std::string trimmed(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && contracts::ascii::isBlank(text[first])) ++first;
    while (last > first && contracts::ascii::isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

std::optional<contracts::Timestamp> RemoteTimestamp::parse(const Json* value) {
    // One reader takes both forms: the fraction is optional in it, and a zone is not.
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return contracts::parseInternetDateTime(value->get_ref<const std::string&>());
}

std::vector<RemoteRequestDecision> RemoteRequestDecision::parse(const Json* value) {
    std::vector<RemoteRequestDecision> decisions;
    if (value == nullptr || !value->is_array()) return decisions;
    for (const Json& entry : *value) {
        if (!entry.is_object()) continue;
        const std::string* requestId = LooseJson::text(entry, "request_id");
        if (requestId == nullptr || requestId->empty()) continue;
        const auto decidedAt = RemoteTimestamp::parse(LooseJson::member(entry, "decided_at"));
        if (!decidedAt) continue;
        decisions.push_back(RemoteRequestDecision{
            .requestId = *requestId,
            .childId = textOrEmpty(entry, "child_id"),
            .status = textOrEmpty(entry, "status"),
            .decidedAt = *decidedAt,
            .requestedMinutes = minutesOf(LooseJson::member(entry, "requested_minutes")),
            .trackingKey = textOrEmpty(entry, "tracking_key"),
        });
    }
    return decisions;
}

std::vector<RemoteChildBinding> RemoteChildBinding::parse(const Json* value) {
    std::vector<RemoteChildBinding> bindings;
    if (value == nullptr || !value->is_array()) return bindings;
    for (const Json& entry : *value) {
        const std::string* childId = LooseJson::text(entry, "child_id");
        const std::string* subject = LooseJson::text(entry, "user_sid");
        if (childId == nullptr || childId->empty() || subject == nullptr) continue;
        std::string subjectPlatformId = trimmed(*subject);
        if (subjectPlatformId.empty()) continue;
        bindings.push_back(RemoteChildBinding{.childId = *childId, .subjectPlatformId = std::move(subjectPlatformId)});
    }
    return bindings;
}

void RemoteRequestDecisionFollower::follow(const Json* requestDecisions, const Json* childBindings,
                                           std::optional<contracts::Timestamp> seenThrough, contracts::Timestamp now) {
    const auto decisions = RemoteRequestDecision::parse(requestDecisions);
    if (sink_ == nullptr || decisions.empty()) return;
    (void)sink_->deliver(decisions, seenThrough, RemoteChildBinding::parse(childBindings), now);
}

}  // namespace norvale::daemon
