#include "cloud/events/remote_command_payload.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>

namespace norvale::daemon {
namespace {

using Json = contracts::coding::Json;

// The shortest plain decimal text that reads back as the same number: 30 for thirty, 1.5, and
// never an exponent, which the appliers' whole-number reading would refuse (1e21 is written out in
// full, 1e-7 as 0.0000001). The largest and the smallest doubles need a little over 320 characters.
std::string decimalText(double number) {
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

std::string compactJson(const Json& value) {
    // Objects keep their keys sorted; the service's own writer escapes "/", and the appliers that
    // read these texts back expect the same form. "/" occurs in JSON text only inside strings.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::optional<std::string> rendered(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return decimalText(value.get<double>());
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::null: return std::nullopt;
        case Json::value_t::array:
        case Json::value_t::object: return compactJson(value);
        default: return std::nullopt;  // binary and discarded values do not come out of a parse
    }
}

const std::string* firstPresent(const RemoteCommandPayload& payload, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (const auto found = payload.find(std::string(key)); found != payload.end()) return &found->second;
    }
    return nullptr;
}

// A whole decimal number with an optional sign and nothing else; none when it is not one or does
// not fit.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

std::string timestampAfter(contracts::Timestamp now, std::int64_t minutes) {
    // Past year 9999 the text stops at 9999 anyway; the bound keeps the sum inside the clock.
    constexpr std::int64_t tenThousandYearsOfMinutes = std::int64_t(10'000) * 366 * 24 * 60;
    const auto added = std::chrono::minutes(std::min(minutes, tenThousandYearsOfMinutes));
    return contracts::formatInternetDateTime(now + added, 3);
}

}  // namespace

RemoteCommandPayload stringifyPayload(const Json& payload) {
    RemoteCommandPayload texts;
    if (!payload.is_object()) return texts;
    for (const auto& [key, value] : payload.items()) {
        if (auto text = rendered(value)) texts.emplace(key, std::move(*text));
    }
    return texts;
}

std::map<std::string, std::string> applyDetails(const RemoteCommandPayload& payload, contracts::Timestamp now) {
    std::map<std::string, std::string> details;
    const auto copy = [&](std::string_view detail, std::initializer_list<std::string_view> sources) {
        if (const std::string* value = firstPresent(payload, sources)) details.emplace(std::string(detail), *value);
    };
    copy("tracking_key", {"tracking_key", "target_key"});
    copy("target_kind", {"target_kind"});
    copy("message_id", {"message_id"});
    copy("value_minutes", {"value_minutes", "minutes"});

    if (const std::string* until =
            firstPresent(payload, {"value_timestamp", "temporary_unlock_until", "unlock_until", "until", "expires_at"})) {
        details.emplace("value_timestamp", *until);
    } else if (const std::string* minutes =
                   firstPresent(payload, {"value_minutes", "minutes", "duration_minutes", "unlock_minutes"})) {
        const auto count = wholeNumber(*minutes);
        if (count && *count > 0) details.emplace("value_timestamp", timestampAfter(now, *count));
    }
    return details;
}

}  // namespace norvale::daemon
