#include "cloud/events/remote_set_usage.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "cloud/connection/usage_date.hpp"
#include "policy_host/policy_usage_setting.hpp"

namespace norvale::daemon {
namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view exactValue(const RemoteCommandPayload& payload, const std::string& key) {
    const auto found = payload.find(key);
    return found == payload.end() ? std::string_view{} : trimSpacesAndTabs(found->second);
}

// A whole decimal number with an optional sign; anything else, and a negative number, is 0.
std::int64_t usageSeconds(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return 0;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size()) return 0;
    return seconds < 0 ? 0 : seconds;
}

}  // namespace

RemoteCommandReply applySetUsage(const RemoteCommandEnvelope& command, PolicyUsageSetting* engine,
                                 contracts::Timestamp now, std::string_view dayResetTimeLocal) {
    const RemoteCommandPayload payload = command.payload.value_or(RemoteCommandPayload{});
    const std::string subject(exactValue(payload, "subject_platform_id"));
    if (subject.empty()) return {"rejected", "set_usage requires subject_platform_id."};
    std::string trackingKey(exactValue(payload, "tracking_key"));
    if (trackingKey.empty()) trackingKey = "screen:device";
    const std::int64_t seconds = usageSeconds(exactValue(payload, "usage_seconds"));
    if (engine == nullptr) return {"failed", "No policy engine configured for remote command application."};

    if (auto set = engine->setUsage(subject, trackingKey, usageDate(now, dayResetTimeLocal), seconds); !set) {
        return {"failed", set.error().description()};
    }
    return {"applied", "Usage for " + trackingKey + " set to " + std::to_string(seconds) + "s for " + subject +
                           "; the live quota check will apply it."};
}

}  // namespace norvale::daemon
