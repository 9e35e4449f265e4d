#include "util/keys.hpp"

#include "util/text.hpp"

namespace norvale::policy {

std::string build_state_key(std::string_view subject, std::string_view tracking_key, std::string_view usage_date) {
    const std::string_view key = trim(tracking_key);
    const std::string_view date = trim(usage_date);
    std::string out;
    out.reserve(subject.size() + key.size() + date.size() + 2);
    out.append(subject).append("|").append(key).append("|").append(date);
    return out;
}

std::optional<StateKeyView> view_state_key(std::string_view key) {
    const std::size_t first = key.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = key.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return StateKeyView{key.substr(0, first), key.substr(first + 1, second - first - 1), key.substr(second + 1)};
}

std::optional<StateKeyParts> parse_state_key(std::string_view key) {
    const std::optional<StateKeyView> parts = view_state_key(key);
    if (!parts) return std::nullopt;
    return StateKeyParts{std::string(parts->subject), std::string(parts->tracking_key), std::string(parts->usage_date)};
}

std::optional<StateKeyParts> split_state_key_of_date(std::string_view key, std::string_view usage_date) {
    if (key.size() <= usage_date.size() || !key.ends_with(usage_date)) return std::nullopt;
    std::string_view rest = key.substr(0, key.size() - usage_date.size());
    if (!rest.ends_with('|')) return std::nullopt;
    rest.remove_suffix(1);
    const std::size_t separator = rest.find('|');
    if (separator == std::string_view::npos) return std::nullopt;
    return StateKeyParts{std::string(rest.substr(0, separator)), std::string(rest.substr(separator + 1)),
                         std::string(usage_date)};
}

std::string build_session_key(std::string_view subject, std::string_view tracking_key) {
    const std::string_view who = trim(subject);
    const std::string_view key = trim(tracking_key);
    std::string out;
    out.reserve(who.size() + key.size() + 1);
    out.append(who).append("|").append(key);
    return out;
}

std::string build_request_key(std::string_view subject, std::string_view request_id) {
    const std::string_view id = trim(request_id);
    std::string out;
    out.reserve(subject.size() + id.size() + 1);
    out.append(subject).append("|").append(id);
    return out;
}

bool is_web_tracking_key(std::string_view key) { return trim_start(key).starts_with("web:"); }

}  // namespace norvale::policy
