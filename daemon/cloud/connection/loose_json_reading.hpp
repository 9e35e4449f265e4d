#pragma once
// Reading documents that the cloud code takes as generic JSON values (the engine's exported
// snapshot, the cached policy bundle): a member of another type than the one wanted counts as
// missing, and nothing throws.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon::LooseJson {

using Json = contracts::coding::Json;

// The member `key` of `object`; none when `object` is no object or has no such member.
inline const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The member `key` when it is a text.
inline const std::string* text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The member `key` when it is an array.
inline const Json* array(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

// The member `key` when it is an array whose every element is an object.
inline const Json* arrayOfObjects(const Json& object, std::string_view key) {
    const Json* value = array(object, key);
    if (value == nullptr) return nullptr;
    for (const auto& element : *value) {
        if (!element.is_object()) return nullptr;
    }
    return value;
}

// `value` when it is a number with a whole value that fits 64 signed bits (5 and 5.0 alike).
inline std::optional<std::int64_t> wholeNumber(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // -2^63 is the smallest int64; 2^63 is one past the largest.
        if (!std::isfinite(number) || number != std::trunc(number) || number < -0x1p63 || number >= 0x1p63) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// The member `key` when it is a whole number (see wholeNumber).
inline std::optional<std::int64_t> wholeNumber(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr ? wholeNumber(*value) : std::nullopt;
}

}  // namespace norvale::daemon::LooseJson
